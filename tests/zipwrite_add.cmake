# Adding entries: white-box tests of add entries on real files, natively
# (also under the sanitizers) and under wine.
add_executable(oxv_add_tests unit/add_entries_test.cpp)
target_link_libraries(oxv_add_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
if(WIN32)
  target_sources(oxv_add_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/res/plugin.rc)
endif()
oxv_add_test(zipwrite_add oxv_add_tests)
