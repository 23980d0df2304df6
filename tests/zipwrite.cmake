# The update engine: white-box tests of the writing side, natively (also
# under the sanitizers) and under wine.
add_executable(oxv_zipwrite_tests
  unit/fault_injection_test.cpp
  unit/zipwrite_names_test.cpp
  unit/update_context_test.cpp
  unit/entry_writer_test.cpp
  unit/buffer_deflater_test.cpp
  unit/central_directory_test.cpp
)
target_link_libraries(oxv_zipwrite_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
if(WIN32)
  target_sources(oxv_zipwrite_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/res/plugin.rc)
endif()
oxv_add_test(zipwrite_unit oxv_zipwrite_tests)

if(NOT WIN32)
  # What the writer makes, checked by unzip, 7z and Python's zipfile (which
  # run natively only: the check stays out of the wine build).
  find_program(OXV_UNZIP unzip)
  find_program(OXV_7Z 7z)
  find_program(OXV_PYTHON3 python3)
  if(OXV_UNZIP AND OXV_7Z AND OXV_PYTHON3)
    add_executable(oxv_zipwrite_archives fixtures/zipwrite_archives.cpp)
    target_link_libraries(oxv_zipwrite_archives PRIVATE oxv_core)
    target_include_directories(oxv_zipwrite_archives PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    oxv_add_test(zipwrite_peers ${OXV_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/zipwrite_peers.py
      --maker $<TARGET_FILE:oxv_zipwrite_archives> --work ${CMAKE_CURRENT_BINARY_DIR}/zipwrite-peers)
  else()
    oxv_add_unavailable_tests("unzip, 7z or python3 not found" zipwrite_peers)
  endif()
endif()
