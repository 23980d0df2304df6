# The update exports linked directly, natively (also under the sanitizers)
# and under wine.
add_executable(oxv_update_tests unit/update_test.cpp)
target_link_libraries(oxv_update_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
if(WIN32)
  target_sources(oxv_update_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/res/plugin.rc)
endif()
oxv_add_test(update oxv_update_tests)
