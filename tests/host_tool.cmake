# The reference host's own rules, linked directly and run under wine.
if(WIN32)
  add_executable(oxv_host_path_tests host/host_paths_test.cpp)
  target_include_directories(oxv_host_path_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(oxv_host_path_tests PRIVATE oxvhost_rooms GTest::gtest_main)
  oxv_add_test(host_paths oxv_host_path_tests)
endif()
