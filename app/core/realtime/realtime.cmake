# The realtime client.
target_sources(halvarn_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/reverb_client.h ${CMAKE_CURRENT_LIST_DIR}/reverb_client.cpp
)
