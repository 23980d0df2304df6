# The dialogs. On Windows: driven for real under wine, headless with the null
# driver in the shared prefix; then once more under Xvfb with a real X driver,
# taking screenshots into artifacts/. Natively: the scripted stand-in.
if(WIN32)
  # Just the dialogs and the platform layer under test, and the resources it loads from the
  # executable itself (no module instance is set here).
  add_executable(oxv_dialog_tests host/dialog_test.cpp
    ${CMAKE_SOURCE_DIR}/src/ui/dialogs_win32.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/win32/platform_win32.cpp
    ${CMAKE_SOURCE_DIR}/src/platform/file_common.cpp
    ${CMAKE_SOURCE_DIR}/src/ui/about_dialog_win32.cpp
    ${CMAKE_SOURCE_DIR}/src/res/plugin.rc)
  target_include_directories(oxv_dialog_tests PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(oxv_dialog_tests PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_libraries(oxv_dialog_tests PRIVATE user32 comctl32 version bcrypt GTest::gtest_main)
  oxv_add_test(dialogs oxv_dialog_tests)
  set_tests_properties(dialogs PROPERTIES TIMEOUT 120)

  # The settings and About dialogs of the real DLL, loaded by path, and the
  # reference host showing them.
  add_executable(oxv_plugin_dialog_tests host/plugin_dialogs_test.cpp)
  target_include_directories(oxv_plugin_dialog_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(oxv_plugin_dialog_tests PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  target_link_libraries(oxv_plugin_dialog_tests PRIVATE user32 comctl32 version GTest::gtest)
  add_dependencies(oxv_plugin_dialog_tests oxvzip oxvhost)
  oxv_add_test(plugin_dialogs oxv_plugin_dialog_tests $<TARGET_FILE:oxvzip> $<TARGET_FILE:oxvhost>)
  set_tests_properties(plugin_dialogs PROPERTIES TIMEOUT 120)
  # Both show dialogs on the shared prefix's one desktop, whose foreground
  # window (which chooses a dialog's owner) they test: one at a time, and
  # not beside the DLL test's password dialogs.
  set_tests_properties(dialogs plugin_dialogs PROPERTIES RESOURCE_LOCK wine_desktop)

  # Its own prefix (a copy of the shared one with the X driver and a virtual
  # desktop), its own X server and wine server, all started and stopped by
  # the script.
  oxv_add_test(dialogs_x ${CMAKE_SOURCE_DIR}/scripts/xvfb-dialogs.sh
    ${OXV_WINEPREFIX} ${CMAKE_BINARY_DIR}/wineprefix-x ${CMAKE_BINARY_DIR}/artifacts
    $<TARGET_FILE:oxv_dialog_tests> -- $<TARGET_FILE:oxv_plugin_dialog_tests> $<TARGET_FILE:oxvzip> $<TARGET_FILE:oxvhost>)
  set_tests_properties(dialogs_x PROPERTIES TIMEOUT 300)
else()
  add_executable(oxv_dialog_script_tests unit/dialog_script_test.cpp
    ${CMAKE_SOURCE_DIR}/src/ui/dialogs_posix.cpp)
  target_include_directories(oxv_dialog_script_tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(oxv_dialog_script_tests PRIVATE GTest::gtest_main)
  oxv_add_test(dialog_script oxv_dialog_script_tests)
endif()
