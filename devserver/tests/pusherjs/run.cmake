# Runs the pusher-js interoperability check: installs the pinned client into a build-dir copy
# (once) and runs interop.js against the server binary.
# When node or npm is missing, node is too old, or npm cannot install pusher-js (no network), it
# prints a line starting with SKIP_MARKER and ends normally; CTest reports the test as skipped.
# NODE and NPM may be given to use particular programs instead of the ones on PATH.
foreach(var SERVER SOURCE_DIR WORK_DIR SKIP_MARKER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

function(skip reason)
  message("${SKIP_MARKER} ${reason}")
endfunction()

get_filename_component(SERVER "${SERVER}" ABSOLUTE)
if(NOT DEFINED NODE)
  find_program(NODE node)
endif()
if(NOT DEFINED NPM)
  find_program(NPM npm)
endif()
if(NOT NODE OR NOT EXISTS "${NODE}")
  skip("node was not found")
  return()
endif()
if(NOT NPM OR NOT EXISTS "${NPM}")
  skip("npm was not found")
  return()
endif()

# interop.js uses the built-in fetch of Node.js 18 and later.
execute_process(COMMAND "${NODE}" --version OUTPUT_VARIABLE node_version RESULT_VARIABLE node_result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT node_result EQUAL 0 OR NOT node_version MATCHES "^v([0-9]+)\\.")
  skip("node does not run (${node_result})")
  return()
endif()
if(CMAKE_MATCH_1 LESS 18)
  skip("node ${node_version} is older than 18")
  return()
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(f package.json package-lock.json interop.js)
  configure_file("${SOURCE_DIR}/${f}" "${WORK_DIR}/${f}" COPYONLY)
endforeach()

if(NOT EXISTS "${WORK_DIR}/node_modules/pusher-js/package.json")
  execute_process(
    COMMAND "${NPM}" ci --prefer-offline --no-audit --no-fund
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE npm_result
    OUTPUT_VARIABLE npm_output
    ERROR_VARIABLE npm_output)
  if(NOT npm_result EQUAL 0)
    string(REGEX MATCH "npm (ERR!|error) [^\n]*" npm_error "${npm_output}")
    skip("npm could not install pusher-js (offline?): ${npm_error}")
    return()
  endif()
endif()

execute_process(
  COMMAND "${NODE}" interop.js "${SERVER}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE node_result)
if(NOT node_result EQUAL 0)
  message(FATAL_ERROR "pusher-js interoperability test failed (${node_result})")
endif()
