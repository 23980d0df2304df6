# Deleting and renaming entries: white-box tests of the record walk,
# natively (also under the sanitizers) and under wine.
add_executable(oxv_walk_tests unit/delete_rename_test.cpp)
target_link_libraries(oxv_walk_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
oxv_add_test(zipwrite_walk oxv_walk_tests)
