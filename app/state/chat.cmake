target_sources(halvarn_app PRIVATE
  state/chat_controller.h state/chat_controller.cpp
)
