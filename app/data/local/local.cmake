# Sources of this area are added with target_sources().
target_sources(halvarn_app PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/app_database.h
  ${CMAKE_CURRENT_LIST_DIR}/app_database.cpp
)
