# Tests of the chat state holder.
target_sources(hv_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/unit/chat_controller_steps_test.cpp
)
target_sources(hv_integration_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/integration/chat_controller_test.cpp
)
