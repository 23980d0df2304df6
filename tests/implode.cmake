# Implode (method 6): the decoder's unit tests with a test-only encoder, the
# encoder's archives checked by other programs, and the shared corpus's
# imploded archives against unzip.
add_library(oxv_implode_encoder STATIC fixtures/implode_encoder.cpp)
target_link_libraries(oxv_implode_encoder PUBLIC oxv_test_fixtures)

add_executable(oxv_implode_tests unit/implode_test.cpp fixtures/aes_builder.cpp)
target_link_libraries(oxv_implode_tests PRIVATE oxv_core oxv_implode_encoder GTest::gtest_main)
oxv_add_test(implode_unit oxv_implode_tests --gtest_filter=-ImplodeCorpus.*)

if(NOT WIN32)
  # unzip and 7z run natively only: the check stays out of the wine build.
  find_program(OXV_UNZIP unzip)
  find_program(OXV_7Z 7z)
  find_program(OXV_PYTHON3 python3)
  if(OXV_UNZIP AND OXV_7Z AND OXV_PYTHON3)
    add_executable(oxv_implode_archives fixtures/implode_archives.cpp)
    target_link_libraries(oxv_implode_archives PRIVATE oxv_implode_encoder)
    oxv_add_test(implode_peers ${OXV_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/implode_peers.py
      --maker $<TARGET_FILE:oxv_implode_archives> --work ${CMAKE_CURRENT_BINARY_DIR}/implode-peers)
  else()
    oxv_add_unavailable_tests("unzip, 7z or python3 not found" implode_peers)
  endif()

  find_path(OXV_IMPLODE_CORPUS_DIR MANIFEST.tsv
    PATHS ${CMAKE_SOURCE_DIR}/../shared/corpus /work/shared/corpus NO_DEFAULT_PATH)
  if(OXV_IMPLODE_CORPUS_DIR AND OXV_UNZIP)
    oxv_add_test(implode_corpus oxv_implode_tests --gtest_filter=ImplodeCorpus.*)
    set_tests_properties(implode_corpus PROPERTIES
      ENVIRONMENT "${OXV_TEST_ENV};OXV_IMPLODE_CORPUS=${OXV_IMPLODE_CORPUS_DIR}")
  else()
    oxv_add_unavailable_tests("the shared corpus (MANIFEST.tsv) or unzip not found" implode_corpus)
  endif()
endif()
