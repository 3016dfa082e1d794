# Unit tests of the data models.
target_sources(hv_unit_tests PRIVATE
  unit/model_test_util.h
  unit/model_readers_test.cpp
  unit/chat_models_test.cpp
  unit/voice_invite_notification_models_test.cpp
)
