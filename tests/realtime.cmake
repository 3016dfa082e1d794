# Tests of the realtime client.
target_sources(hv_test_support PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/support/scripted_ws_server.h
  ${CMAKE_CURRENT_LIST_DIR}/support/scripted_ws_server.cpp
)
target_link_libraries(hv_test_support PUBLIC Qt6::WebSockets)
target_sources(hv_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/unit/reverb_client_test.cpp
)
target_sources(hv_integration_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/integration/reverb_client_test.cpp
)
# Against the development service.
target_sources(hv_integration_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/integration/realtime_devserver_test.cpp
)
