# cmake -DCMARK=... -DSOURCE=manual.md -DOUT=folder -DPAGES="index;support" -P RenderManual.cmake
# Writes OUT/manual.html (the Markdown rendered by cmark inside a page with the manual's style sheet),
# OUT/manual.md, and for each page of PAGES a small page that leads to the manual's section of that name.
file(MAKE_DIRECTORY ${OUT})
get_filename_component(_dir ${SOURCE} DIRECTORY)
file(READ ${_dir}/manual.css _css)
configure_file(${SOURCE} ${OUT}/manual.md COPYONLY)
if(CMARK)
  # Raw HTML in the source carries the section anchors.
  execute_process(COMMAND ${CMARK} --unsafe ${SOURCE} OUTPUT_VARIABLE _body RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "cmark failed on ${SOURCE}")
  endif()
else()
  file(READ ${SOURCE} _text)
  string(REPLACE "&" "&amp;" _text "${_text}")
  string(REPLACE "<" "&lt;" _text "${_text}")
  set(_body "<pre>${_text}</pre>")
endif()
file(WRITE ${OUT}/manual.html "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>Tabletender user manual</title>
<style>
${_css}</style>
</head>
<body>
<main>
${_body}</main>
</body>
</html>
")
foreach(_page ${PAGES})
  set(_target "manual.html#${_page}")
  if(_page STREQUAL "index")
    set(_target "manual.html")
  endif()
  file(WRITE ${OUT}/${_page}.html "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta http-equiv=\"refresh\" content=\"0; url=${_target}\">
<title>Tabletender</title>
</head>
<body>
<p><a href=\"${_target}\">Tabletender user manual</a></p>
</body>
</html>
")
endforeach()
