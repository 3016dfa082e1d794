# The local message cache: storing a page and reading a room of a large cache.
add_executable(hv_bench_app_database ${CMAKE_CURRENT_LIST_DIR}/app_database_bench.cpp)
target_include_directories(hv_bench_app_database PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
target_link_libraries(hv_bench_app_database PRIVATE halvarn_app benchmark::benchmark hv_warnings)
