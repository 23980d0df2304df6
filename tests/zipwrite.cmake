# The update engine: white-box tests of the writing side, natively (also
# under the sanitizers) and under wine.
add_executable(oxv_zipwrite_tests
  unit/fault_injection_test.cpp
  unit/zipwrite_names_test.cpp
  unit/update_context_test.cpp
  unit/entry_writer_test.cpp
)
target_link_libraries(oxv_zipwrite_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
if(WIN32)
  target_sources(oxv_zipwrite_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/res/plugin.rc)
endif()
oxv_add_test(zipwrite_unit oxv_zipwrite_tests)
