# Tests of the reader of ordinary recordings (the stage src/recording/ of the library, which links
# libsndfile and libsoxr).
if(KADMIRE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB KADMIRE_RECORDING_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/recording/test_*.cpp)
  add_executable(kadmire_recording_tests ${KADMIRE_RECORDING_TEST_SOURCES})
  target_include_directories(kadmire_recording_tests PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kadmire_recording_tests PRIVATE kadmire_lib GTest::gtest GTest::gtest_main)
  gtest_discover_tests(kadmire_recording_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "TMPDIR=${KADMIRE_TEST_TMPDIR}")
endif()
