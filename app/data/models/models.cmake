# Data models.
target_sources(halvarn_app PRIVATE
  data/models/model_readers.h data/models/model_readers.cpp
  data/models/chat_models.h data/models/chat_models.cpp
  data/models/voice_models.h data/models/voice_models.cpp
  data/models/invite_models.h data/models/invite_models.cpp
  data/models/notification_models.h data/models/notification_models.cpp
  data/models/realtime_config.h data/models/realtime_config.cpp
)
