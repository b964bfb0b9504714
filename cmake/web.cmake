# The tool for WebAssembly, built with Debian's Emscripten from the same
# src/quiltavo.cpp, into this build's top folder:
#   quiltavo.js, quiltavo_stamped.js  the command-line form for Node, on the
#                                     real file system (node quiltavo.js IMAGE),
#                                     which the suite runs as it runs a cross
#                                     build under qemu
#   quiltavo-page.wasm                the browser form, with the helpers' rules,
#                                     on the page's own file layer (web/tool.js)
#   quiltavo.html                     the page: one file with the browser form,
#                                     its script (zip writer, worker included)
#                                     and style inlined; it takes no npm package
find_program(QUILTAVO_EMXX em++ REQUIRED)
find_program(QUILTAVO_NODE node REQUIRED)
set(web_source ${PROJECT_SOURCE_DIR}/web)

# emcc runs JavaScript of its own under node, with Debian's acorn and the
# like from /usr/share/nodejs; a node that is not Debian's own finds them
# only by NODE_PATH.
set(web_emxx ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${QUILTAVO_EMXX})
# Built as the tool is: no exceptions, no RTTI, no build folder in the result.
set(web_compile_flags -std=c++17 -O2 -Wall -Wextra -Wpedantic
    $<$<BOOL:${QUILTAVO_WERROR}>:-Werror> -fno-exceptions -fno-rtti
    -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
# The arguments lie on the stack, and one may be 128 KiB (Linux's bound):
# the stack is 1 MiB, as Emscripten gave 5 MiB up to 3.1.26 and gives 64 KiB
# since, under a name of that version's (TOTAL_STACK, then STACK_SIZE).
execute_process(COMMAND ${web_emxx} -dumpversion OUTPUT_VARIABLE web_emscripten_version
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(web_emscripten_version VERSION_LESS 3.1.27)
  set(web_stack -sTOTAL_STACK=1048576)
else()
  set(web_stack -sSTACK_SIZE=1048576)
endif()
message(STATUS "Emscripten ${web_emscripten_version}: ${web_stack}")
set(web_flags ${web_compile_flags} ${web_stack})
set(web_tool_source ${PROJECT_SOURCE_DIR}/src/quiltavo.cpp ${PROJECT_SOURCE_DIR}/src/layout.h
    ${PROJECT_SOURCE_DIR}/src/tool_text.h)

# The command-line form. Under Node 20 a separate .wasm beside it would be
# handed to Node's fetch as a path, which fails; inlined (SINGLE_FILE) it
# runs under Node 18 and 20 alike. It ends with the tool's exit status.
set(web_node_flags -sENVIRONMENT=node -sNODERAWFS=1 -sSINGLE_FILE=1 -sEXIT_RUNTIME=1)
function(quiltavo_web_node_tool output stamp)
  set(define "")
  if(stamp)
    set(define "-DQUILTAVO_BUILD_STAMP=\"${stamp}\"")
  endif()
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/${output}
    COMMAND ${web_emxx} ${web_flags} ${define} ${web_node_flags}
            ${PROJECT_SOURCE_DIR}/src/quiltavo.cpp -o ${CMAKE_BINARY_DIR}/${output}
    DEPENDS ${web_tool_source}
    COMMENT "Building ${output}, the tool for Node"
    VERBATIM)
endfunction()
quiltavo_web_node_tool(quiltavo.js "${QUILTAVO_BUILD_STAMP}")
quiltavo_stamp_of_epoch(web_stamp 1138875632)
quiltavo_web_node_tool(quiltavo_stamped.js "${web_stamp}")
add_custom_target(quiltavo_web_node ALL
  DEPENDS ${CMAKE_BINARY_DIR}/quiltavo.js ${CMAKE_BINARY_DIR}/quiltavo_stamped.js)

# The browser form: the tool's WebAssembly alone, with the helpers' rules
# linked in beside it (called by the page through src/web_rules.cpp), built
# without Emscripten's file system. The page answers its calls itself
# (web/tool.js: the image in, the record files and the streams out) and
# instantiates it afresh for each image; the JavaScript that Emscripten writes
# beside it is not used.
set(web_page_define "")
if(QUILTAVO_BUILD_STAMP)
  set(web_page_define "-DQUILTAVO_BUILD_STAMP=\"${QUILTAVO_BUILD_STAMP}\"")
endif()
set(web_module ${CMAKE_BINARY_DIR}/quiltavo-page.js)
set(web_wasm ${CMAKE_BINARY_DIR}/quiltavo-page.wasm)
# The rules are built for size (-Os): they run a few calls an image, where
# the tool's own loop is what an image waits on; with the standard library's
# strings and vectors they are three quarters of the module, and -Os takes a
# third off it (94 KB to 69 KB; the page inlines it in base64).
set(web_rules_objects "")
foreach(name helper_rules web_rules)
  set(object ${CMAKE_BINARY_DIR}/quiltavo-page-${name}.o)
  add_custom_command(OUTPUT ${object}
    COMMAND ${web_emxx} ${web_compile_flags} -Os -c ${PROJECT_SOURCE_DIR}/src/${name}.cpp
            -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}.cpp ${PROJECT_SOURCE_DIR}/src/helper_rules.h
            ${PROJECT_SOURCE_DIR}/src/tool_text.h ${PROJECT_SOURCE_DIR}/src/layout.h
    COMMENT "Building the page's ${name}"
    VERBATIM)
  list(APPEND web_rules_objects ${object})
endforeach()
add_custom_command(OUTPUT ${web_module} ${web_wasm}
  COMMAND ${web_emxx} ${web_flags} ${web_page_define}
          -sENVIRONMENT=web -sFILESYSTEM=0 -sEXIT_RUNTIME=1
          -sEXPORTED_FUNCTIONS=_main,_malloc,_free,_fflush
          ${PROJECT_SOURCE_DIR}/src/quiltavo.cpp ${web_rules_objects} -o ${web_module}
  DEPENDS ${web_tool_source} ${web_rules_objects}
  COMMENT "Building the tool for the page"
  VERBATIM)

set(web_page ${CMAKE_BINARY_DIR}/quiltavo.html)
# The page's script, in the order build_page.mjs joins it.
set(web_page_sources ${web_source}/words.js ${web_source}/zip.js ${web_source}/tool.js
    ${web_source}/view.js ${web_source}/save.js ${web_source}/page.js ${web_source}/worker.js)
add_custom_command(OUTPUT ${web_page}
  COMMAND ${QUILTAVO_NODE} ${web_source}/build_page.mjs --version ${PROJECT_VERSION}
          --wasm ${web_wasm} --out ${web_page}
  DEPENDS ${web_wasm} ${web_source}/build_page.mjs ${web_source}/page.html
          ${web_source}/page.css ${web_page_sources}
  COMMENT "Building the page, quiltavo.html"
  VERBATIM)
add_custom_target(quiltavo_web_page ALL DEPENDS ${web_page})
