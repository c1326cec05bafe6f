# The Debian package (scripts/package runs CPack on the default build): what an installation holds
# beyond the programs and the data folder, drawn or converted at build time from sources in data/ and
# the program's icon document, and the CPack settings. Included after every program is defined, so that
# the desktop program and the count database join the package when they are part of the build.

set(TT_PACKAGING_DIR ${PROJECT_BINARY_DIR}/packaging)
set(TT_DEBIAN_SOURCES ${PROJECT_SOURCE_DIR}/data/debian)

# ---- version and date from the Debian changelog ---------------------------------------------------------

# The changelog's newest entry names the package version (upstream version and Debian revision) and
# its date, which also dates the manual pages and the AppStream release so that rebuilds are identical.
file(STRINGS ${TT_DEBIAN_SOURCES}/changelog _tt_changelog)
list(GET _tt_changelog 0 _tt_changelog_head)
if(NOT _tt_changelog_head MATCHES "^tabletender \\(([^)-]+)-([^)]+)\\)")
  message(FATAL_ERROR "data/debian/changelog must start with \"tabletender (VERSION-REVISION) ...\"")
endif()
set(_tt_upstream_version ${CMAKE_MATCH_1})
set(TT_DEBIAN_REVISION ${CMAKE_MATCH_2})
if(NOT _tt_upstream_version VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "data/debian/changelog names version ${_tt_upstream_version}, the project is "
                      "${PROJECT_VERSION}: add a changelog entry for the new version")
endif()
set(_tt_changelog_date "")
foreach(_line IN LISTS _tt_changelog)
  if(_line MATCHES "^ -- .*>  (.+)$")
    set(_tt_changelog_date ${CMAKE_MATCH_1})
    break()
  endif()
endforeach()
execute_process(COMMAND date -u -d "${_tt_changelog_date}" +%s OUTPUT_VARIABLE TT_SOURCE_DATE_EPOCH
                OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _tt_date_result)
if(NOT _tt_date_result EQUAL 0 OR TT_SOURCE_DATE_EPOCH STREQUAL "")
  message(FATAL_ERROR "data/debian/changelog: no readable date in the trailer line of the newest entry")
endif()
execute_process(COMMAND env LC_ALL=C date -u -d @${TT_SOURCE_DATE_EPOCH} "+%B %Y" OUTPUT_VARIABLE TT_MAN_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND date -u -d @${TT_SOURCE_DATE_EPOCH} +%Y-%m-%d OUTPUT_VARIABLE TT_RELEASE_DATE
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# ---- Debian documentation: copyright and changelog -------------------------------------------------------

find_program(TT_GZIP gzip REQUIRED)
add_custom_command(
  OUTPUT ${TT_PACKAGING_DIR}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${TT_DEBIAN_SOURCES}/changelog ${TT_PACKAGING_DIR}/changelog.Debian
  COMMAND ${TT_GZIP} -9nf ${TT_PACKAGING_DIR}/changelog.Debian
  DEPENDS ${TT_DEBIAN_SOURCES}/changelog
  COMMENT "Compressing the Debian changelog"
  VERBATIM)
set(_tt_packaging_outputs ${TT_PACKAGING_DIR}/changelog.Debian.gz)
install(FILES ${TT_DEBIAN_SOURCES}/copyright ${TT_PACKAGING_DIR}/changelog.Debian.gz
        DESTINATION share/doc/tabletender)

# ---- the udev rule ----------------------------------------------------------------------------------------

install(FILES ${PROJECT_SOURCE_DIR}/data/udev/60-tabletender.rules DESTINATION lib/udev/rules.d)

# ---- manual pages ----------------------------------------------------------------------------------------

# The command line programs' pages come from their own --help with help2man, completed by the sections
# in data/man/<program>.h2m (and, for a program with commands, each command's --help); the desktop
# program's page is written in Markdown and converted. Without the tools the build goes on without the
# pages, and the package check reports them missing.
find_program(TT_HELP2MAN help2man)
find_program(TT_GO_MD2MAN go-md2man)
if(NOT TT_HELP2MAN OR NOT TT_GO_MD2MAN)
  message(WARNING "help2man and go-md2man make the manual pages of the package: run scripts/install-deps")
endif()

# tt_help2man(PROGRAM DESCRIPTION [COMMANDS])
function(tt_help2man program description)
  if(NOT TT_HELP2MAN)
    return()
  endif()
  set(_page ${TT_PACKAGING_DIR}/man/${program}.1)
  set(_include ${PROJECT_SOURCE_DIR}/data/man/${program}.h2m)
  set(_steps)
  if("COMMANDS" IN_LIST ARGN)
    set(_steps COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DINCLUDE=${_include}
                       -DOUT=${_page}.h2m -P ${PROJECT_SOURCE_DIR}/data/man/CommandsSection.cmake)
    set(_include ${_page}.h2m)
  endif()
  add_custom_command(
    OUTPUT ${_page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TT_PACKAGING_DIR}/man
    ${_steps}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TT_SOURCE_DATE_EPOCH} COLUMNS=100
            ${TT_HELP2MAN} --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
            --name=${description} --include=${_include} --output=${_page} $<TARGET_FILE:${program}>
    COMMAND ${TT_GZIP} -9nf ${_page}
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/data/man/${program}.h2m
            ${PROJECT_SOURCE_DIR}/data/man/CommandsSection.cmake
    COMMENT "Manual page of ${program}"
    VERBATIM)
  install(FILES ${_page}.gz DESTINATION share/man/man1)
  set(_tt_packaging_outputs ${_tt_packaging_outputs} ${_page}.gz PARENT_SCOPE)
endfunction()

tt_help2man(tabletender-cli "the MS7391 scale's currency tables from the command line" COMMANDS)
tt_help2man(ms7391-sim "an MS7391 money-counting scale on a pseudo-terminal")

configure_file(${PROJECT_SOURCE_DIR}/data/man/tabletender.1.md.in ${TT_PACKAGING_DIR}/man/tabletender.1.md @ONLY)
if(TT_GO_MD2MAN)
  add_custom_command(
    OUTPUT ${TT_PACKAGING_DIR}/man/tabletender.1.gz
    COMMAND ${TT_GO_MD2MAN} -in ${TT_PACKAGING_DIR}/man/tabletender.1.md -out ${TT_PACKAGING_DIR}/man/tabletender.1
    COMMAND ${TT_GZIP} -9nf ${TT_PACKAGING_DIR}/man/tabletender.1
    DEPENDS ${TT_PACKAGING_DIR}/man/tabletender.1.md
    COMMENT "Manual page of tabletender"
    VERBATIM)
  list(APPEND _tt_packaging_outputs ${TT_PACKAGING_DIR}/man/tabletender.1.gz)
endif()

# ---- the program's icon, desktop entry and AppStream metadata ---------------------------------------------

# The icon is drawn from the program icon's pages of the icon document, at the hicolor theme's usual sizes.
set(TT_PROGRAM_ICON_SIZES 16 22 24 32 48 64 128 256)
add_executable(tt_program_icon_export ${PROJECT_SOURCE_DIR}/data/desktop/ProgramIconExport.cpp)
target_compile_options(tt_program_icon_export PRIVATE ${TT_WARNINGS})
target_link_libraries(tt_program_icon_export PRIVATE tt_gui Qt6::Gui)
set_target_properties(tt_program_icon_export PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
set(_tt_icons)
foreach(_size ${TT_PROGRAM_ICON_SIZES})
  list(APPEND _tt_icons ${TT_PACKAGING_DIR}/icons/hicolor/${_size}x${_size}/apps/tabletender.png)
endforeach()
add_custom_command(
  OUTPUT ${_tt_icons}
  COMMAND tt_program_icon_export ${TT_PACKAGING_DIR}/icons/hicolor
  DEPENDS tt_program_icon_export
  COMMENT "Drawing the program icon"
  VERBATIM)
list(APPEND _tt_packaging_outputs ${_tt_icons})

set(TT_DESKTOP_ID org.tabletender.Tabletender)
configure_file(${PROJECT_SOURCE_DIR}/data/desktop/${TT_DESKTOP_ID}.metainfo.xml.in
               ${TT_PACKAGING_DIR}/${TT_DESKTOP_ID}.metainfo.xml @ONLY)

# Built with every default build, so that the package check can validate them with or without the
# desktop program.
add_custom_target(tt_packaging_files ALL DEPENDS ${_tt_packaging_outputs})

# The desktop entry, the icon, the AppStream metadata and the desktop program's manual page describe the
# desktop program: they are installed with it.
if(TARGET tabletender)
  install(FILES ${PROJECT_SOURCE_DIR}/data/desktop/${TT_DESKTOP_ID}.desktop DESTINATION share/applications)
  install(FILES ${TT_PACKAGING_DIR}/${TT_DESKTOP_ID}.metainfo.xml DESTINATION share/metainfo)
  install(DIRECTORY ${TT_PACKAGING_DIR}/icons/ DESTINATION share/icons)
  if(TT_GO_MD2MAN)
    install(FILES ${TT_PACKAGING_DIR}/man/tabletender.1.gz DESTINATION share/man/man1)
  endif()
endif()

# ---- CPack ------------------------------------------------------------------------------------------------

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabletender)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TT_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Tabletender maintainers <maintainers@tabletender.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "companion tools for the MS7391 money-counting scale")
# The long description; CPack puts the summary above it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Tabletender reads the currency table of an MS7391 money-counting scale over
its USB serial port, lets the user switch currencies and denominations on and
off, saves and restores tables as files, merges them with the official list
of the user's sales region, and writes the table back, sending only what
changed.
.
The package holds tabletender-cli, for scripts and service work on a fleet
of scales, the scale emulator ms7391-sim, the desktop program tabletender
where it is built, and a udev rule that gives the user at the console access
to the scale.")
# Binaries are stripped; their library dependencies come from dpkg-shlibdeps.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the programs load at run time without linking it: the fonts the house look names (Arial, whose
# metrics Liberation Sans shares), Qt's platform plugins, and the Firebird engine plugin of the embedded
# count database.
set(_tt_runtime_depends fonts-liberation2)
if(TARGET tabletender)
  list(APPEND _tt_runtime_depends qt6-qpa-plugins)
endif()
if(TARGET tt_database)
  list(APPEND _tt_runtime_depends firebird3.0-server-core)
endif()
list(JOIN _tt_runtime_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${TT_DEBIAN_SOURCES}/postinst ${TT_DEBIAN_SOURCES}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The package is built from the default build tree, whose binaries already exist.
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
