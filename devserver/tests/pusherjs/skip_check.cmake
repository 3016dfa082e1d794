# Checks that run.cmake skips, rather than fails, without node or without a reachable npm registry.
foreach(var SERVER SOURCE_DIR WORK_DIR SKIP_MARKER)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "skip_check.cmake needs -D${var}=...")
  endif()
endforeach()

function(expect_skip label)
  execute_process(
    COMMAND ${ARGN} "${CMAKE_COMMAND}" -DSERVER=${SERVER} -DSOURCE_DIR=${SOURCE_DIR} -DWORK_DIR=${WORK_DIR}
            -DSKIP_MARKER=${SKIP_MARKER} ${EXTRA} -P "${SOURCE_DIR}/run.cmake"
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output MATCHES "${SKIP_MARKER} [^\n]+")
    message(FATAL_ERROR "${label}: expected a skip line and success, got ${result}:\n${output}")
  endif()
  message(STATUS "${label}: ${CMAKE_MATCH_0}")
endfunction()

set(EXTRA -DNODE=${WORK_DIR}/no-such-node)
expect_skip("without node")

find_program(NODE node)
find_program(NPM npm)
if(NODE AND NPM)
  # A closed local port as registry and an empty cache: npm cannot fetch anything.
  file(REMOVE_RECURSE "${WORK_DIR}")
  file(MAKE_DIRECTORY "${WORK_DIR}/npm-cache")
  set(EXTRA -DNODE=${NODE} -DNPM=${NPM})
  expect_skip("without a registry" "${CMAKE_COMMAND}" -E env
    npm_config_registry=http://127.0.0.1:9/ npm_config_cache=${WORK_DIR}/npm-cache
    npm_config_fetch_retries=0 npm_config_offline=false npm_config_update_notifier=false)
else()
  message(STATUS "without a registry: not checked (node or npm missing)")
endif()
