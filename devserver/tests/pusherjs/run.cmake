# Runs the pusher-js interoperability check: installs the pinned client into a build-dir copy
# (once) and runs interop.js against the server binary. Missing node or npm fails the test.
foreach(var SERVER SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run.cmake needs -D${var}=...")
  endif()
endforeach()

get_filename_component(SERVER "${SERVER}" ABSOLUTE)
find_program(NODE node)
find_program(NPM npm)
if(NOT NODE OR NOT NPM)
  message(FATAL_ERROR "node and npm are required for the pusher-js interoperability test")
endif()

file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(f package.json package-lock.json interop.js)
  configure_file("${SOURCE_DIR}/${f}" "${WORK_DIR}/${f}" COPYONLY)
endforeach()

if(NOT EXISTS "${WORK_DIR}/node_modules/pusher-js/package.json")
  execute_process(
    COMMAND "${NPM}" ci --prefer-offline --no-audit --no-fund
    WORKING_DIRECTORY "${WORK_DIR}"
    RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${npm_result})")
  endif()
endif()

execute_process(
  COMMAND "${NODE}" interop.js "${SERVER}"
  WORKING_DIRECTORY "${WORK_DIR}"
  RESULT_VARIABLE node_result)
if(NOT node_result EQUAL 0)
  message(FATAL_ERROR "pusher-js interoperability test failed (${node_result})")
endif()
