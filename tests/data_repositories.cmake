# Integration tests of the gateways against a scripted local HTTP server.
target_sources(hv_integration_tests PRIVATE
  integration/repository_test_util.h
  integration/auth_repository_test.cpp
  integration/communication_repository_test.cpp
  integration/notification_repository_test.cpp
)
