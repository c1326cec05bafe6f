# cmake -DPROGRAM=path -DINCLUDE=program.h2m -DOUT=combined.h2m -P CommandsSection.cmake
# Writes OUT: the help2man include file INCLUDE followed by a COMMANDS section that holds the help of
# each of PROGRAM's commands (down to the commands that have no commands of their own) as the program
# prints it, so that the manual page says what --help says.

# The help of PROGRAM with the arguments ARGN.
function(tt_help out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE _text RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help failed")
  endif()
  set(${out} "${_text}" PARENT_SCOPE)
endfunction()

# The names listed under "Subcommands:" in a help text.
function(tt_commands out help)
  set(_names)
  string(FIND "${help}" "\nSubcommands:\n" _at)
  if(_at GREATER_EQUAL 0)
    string(SUBSTRING "${help}" ${_at} -1 _list)
    string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*  " _found "${_list}")
    foreach(_name IN LISTS _found)
      string(STRIP "${_name}" _name)
      list(APPEND _names ${_name})
    endforeach()
  endif()
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

# A subsection for the command path ARGN with its help as roff text: backslashes escaped, minus signs
# as such, no line taken for a request.
function(tt_append_help text)
  string(STRIP "${text}" _text)
  string(REPLACE "\\" "\\e" _text "${_text}")
  string(REPLACE "-" "\\-" _text "${_text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" _text "${_text}")
  string(REPLACE ";" " " _title "${ARGN}")
  string(APPEND _section ".SS \"${_title}\"\n.nf\n${_text}\n.fi\n")
  set(_section "${_section}" PARENT_SCOPE)
endfunction()

tt_help(_help)
tt_commands(_commands "${_help}")

# A help that lists no commands (a changed heading) leaves the page without the section, not the build
# without the page.
set(_section "")
if(_commands)
  set(_section "[COMMANDS]\nThe help of each command, as\n.B \"COMMAND \\-\\-help\"\nprints it.\n")
else()
  message(WARNING "${PROGRAM} --help lists no commands under \"Subcommands:\"; the manual page has no COMMANDS section")
endif()
foreach(_command IN LISTS _commands)
  tt_help(_text ${_command})
  tt_commands(_subcommands "${_text}")
  if(_subcommands)
    foreach(_subcommand IN LISTS _subcommands)
      tt_help(_subtext ${_command} ${_subcommand})
      tt_append_help("${_subtext}" ${_command} ${_subcommand})
    endforeach()
  else()
    tt_append_help("${_text}" ${_command})
  endif()
endforeach()

file(READ ${INCLUDE} _static)
file(WRITE ${OUT} "${_static}\n${_section}")
