# Deleting and renaming entries: white-box tests of the record walk,
# natively (also under the sanitizers) and under wine.
add_executable(oxv_walk_tests unit/delete_rename_test.cpp unit/header_patch_test.cpp)
target_link_libraries(oxv_walk_tests PRIVATE oxv_core oxv_test_fixtures GTest::gtest_main)
oxv_add_test(zipwrite_walk oxv_walk_tests)

if(NOT WIN32)
  # Deleting and renaming in archives made by zip, 7z and zipfile and in the
  # shared corpus, checked by unzip, 7z and zipfile (native only: they do not
  # run under wine).
  find_program(OXV_UNZIP unzip)
  find_program(OXV_ZIP zip)
  find_program(OXV_7Z 7z)
  find_program(OXV_PYTHON3 python3)
  find_path(OXV_WALK_CORPUS MANIFEST.tsv
    PATHS ${CMAKE_SOURCE_DIR}/../shared/corpus /work/shared/corpus NO_DEFAULT_PATH)
  if(OXV_UNZIP AND OXV_ZIP AND OXV_7Z AND OXV_PYTHON3 AND OXV_WALK_CORPUS)
    add_executable(oxv_walk_driver fixtures/walk_driver.cpp)
    target_link_libraries(oxv_walk_driver PRIVATE oxv_core)
    oxv_add_test(walk_peers ${OXV_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/interop/walk_peers.py
      --driver $<TARGET_FILE:oxv_walk_driver> --corpus ${OXV_WALK_CORPUS}
      --work ${CMAKE_CURRENT_BINARY_DIR}/walk-peers)
  else()
    oxv_add_unavailable_tests("zip, unzip, 7z, python3 or the shared corpus (MANIFEST.tsv) not found" walk_peers)
  endif()
endif()
