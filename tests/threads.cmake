# A viewer's prefetch threads, one archive handle each, on plain, traditionally
# encrypted and AES archives. Natively through the linked exports with the
# scripted dialogs (under AddressSanitizer, and under ThreadSanitizer in the
# native-tsan preset, which builds and runs this test alone); under wine
# through the real DLL, its password dialog answered as a user would.
if(WIN32)
  add_executable(oxv_dll_threads_tests host/threads_test.cpp fixtures/comic_archives.cpp fixtures/aes_builder.cpp)
  # The platform layer only for the AES fixtures' cryptography.
  target_link_libraries(oxv_dll_threads_tests PRIVATE oxv_test_fixtures oxv_platform GTest::gtest)
  target_include_directories(oxv_dll_threads_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
  add_dependencies(oxv_dll_threads_tests oxvzip)
  oxv_add_test(dll_threads oxv_dll_threads_tests $<TARGET_FILE:oxvzip>)
  # Its password dialogs come up on the shared desktop (see dll in CMakeLists).
  set_tests_properties(dll_threads PROPERTIES RESOURCE_LOCK wine_desktop LABELS threads)
else()
  add_executable(oxv_threads_tests unit/threads_test.cpp fixtures/comic_archives.cpp fixtures/aes_builder.cpp)
  target_link_libraries(oxv_threads_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
  oxv_add_test(threads oxv_threads_tests)
  set_tests_properties(threads PROPERTIES LABELS threads)
  if(OXV_TSAN)
    set_property(TEST threads APPEND PROPERTY ENVIRONMENT
      "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tsan.supp:halt_on_error=1:second_deadlock_stack=1")
  endif()
endif()
