# The reference host's own rules, linked directly and run under wine.
if(WIN32)
  add_executable(oxv_host_path_tests host/host_paths_test.cpp)
  target_include_directories(oxv_host_path_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(oxv_host_path_tests PRIVATE oxvhost_rooms GTest::gtest_main)
  oxv_add_test(host_paths oxv_host_path_tests)
endif()

# The release package made from this build (scripts/package.sh), read by
# unzip, 7z and the plug-in, its DLL the one tested here.
if(WIN32)
  find_program(OXV_UNZIP unzip)
  find_program(OXV_7Z 7z)
  if(OXV_UNZIP AND OXV_7Z)
    oxv_add_test(package ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/check_package.py
      --build ${CMAKE_BINARY_DIR} --dll $<TARGET_FILE:oxvzip> --help-file ${OXV_HELP_FILE}
      --version ${PROJECT_VERSION} --work ${CMAKE_CURRENT_BINARY_DIR}/package-work)
  else()
    oxv_add_unavailable_tests("unzip or 7z not found" package)
  endif()
endif()
