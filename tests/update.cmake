# The update exports linked directly, natively (also under the sanitizers)
# and under wine.
add_executable(oxv_update_tests unit/update_test.cpp)
target_link_libraries(oxv_update_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
if(WIN32)
  target_sources(oxv_update_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/res/plugin.rc)
endif()
oxv_add_test(update oxv_update_tests --gtest_filter=-Update.MoreThan65535FilesInOneAdd)
# One file added 65,537 times: seconds under wine, where the engine's own
# test covers the same count in a fraction of that; it runs in the large
# stage.
oxv_add_test(update_many oxv_update_tests --gtest_filter=Update.MoreThan65535FilesInOneAdd)
set_tests_properties(update_many PROPERTIES LABELS large)

if(WIN32)
  # The same exports through the real DLL, loaded by name as a host loads it.
  add_executable(oxv_dll_update_tests host/update_test.cpp)
  target_link_libraries(oxv_dll_update_tests PRIVATE oxv_test_fixtures GTest::gtest)
  target_include_directories(oxv_dll_update_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  add_dependencies(oxv_dll_update_tests oxvzip)
  oxv_add_test(dll_update oxv_dll_update_tests $<TARGET_FILE:oxvzip>)

  # What the reference host writes through the DLL, checked by unzip, 7z
  # and Python's zipfile.
  find_program(OXV_UNZIP unzip)
  find_program(OXV_7Z 7z)
  if(OXV_UNZIP AND OXV_7Z)
    oxv_add_test(interop_update ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/host_update_peers.py
      --host $<TARGET_FILE:oxvhost> --work ${CMAKE_CURRENT_BINARY_DIR}/interop-update-work)
    set_tests_properties(interop_update PROPERTIES TIMEOUT 300)
    # The host killed at random moments of add, delete and rename.
    oxv_add_test(crash_update ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/host_update_crash.py
      --host $<TARGET_FILE:oxvhost> --work ${CMAKE_CURRENT_BINARY_DIR}/crash-update-work)
    set_tests_properties(crash_update PROPERTIES TIMEOUT 300)
    # The same with a shell between the test and wine, whose death alone
    # would leave the host running.
    oxv_add_test(crash_update_wrapped ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/host_update_crash.py
      --host $<TARGET_FILE:oxvhost> --work ${CMAKE_CURRENT_BINARY_DIR}/crash-update-wrapped-work --wrapped --runs 3)
    set_tests_properties(crash_update_wrapped PROPERTIES TIMEOUT 300)
    # An add that takes an archive past 2 GiB, checked by unzip and zipfile;
    # writes about 2 GiB and removes it.
    oxv_add_test(large_update ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/host_update_large.py
      --host $<TARGET_FILE:oxvhost> --work ${CMAKE_CURRENT_BINARY_DIR}/large-update-work)
    set_tests_properties(large_update PROPERTIES TIMEOUT 600 LABELS large)
    # Add, delete, rename and create on a really full disk: a small tmpfs
    # linked as drive T: of the prefix. Mounting needs root; without it the
    # script reports itself skipped.
    oxv_add_test(full_disk_update ${PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/host_update_full_disk.py
      --host $<TARGET_FILE:oxvhost> --work ${CMAKE_CURRENT_BINARY_DIR}/full-disk-work)
    set_tests_properties(full_disk_update PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  else()
    oxv_add_unavailable_tests("unzip or 7z not found" interop_update crash_update crash_update_wrapped large_update
      full_disk_update)
  endif()
endif()
