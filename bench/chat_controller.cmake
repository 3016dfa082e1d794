# The chat holder: one incoming message into a long history, and opening a room against the
# development service on loopback.
if(TARGET halvarn-devserver)
  add_executable(hv_bench_chat_controller
    ${CMAKE_CURRENT_LIST_DIR}/chat_controller_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/devserver.cpp
  )
  target_include_directories(hv_bench_chat_controller PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(hv_bench_chat_controller PRIVATE
    HV_DEVSERVER_PATH="$<TARGET_FILE:halvarn-devserver>")
  add_dependencies(hv_bench_chat_controller halvarn-devserver)
  target_link_libraries(hv_bench_chat_controller PRIVATE halvarn_app hv_warnings)
endif()
