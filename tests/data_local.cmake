# Sources of this area are added with target_sources().
target_sources(hv_integration_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/integration/app_database_test.cpp
)
# The cache tests inspect the files through a connection of their own.
target_link_libraries(hv_integration_tests PRIVATE SQLite::SQLite3)
