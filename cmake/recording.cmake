# Reading ordinary recordings (libsndfile) and bringing them to 32000 Hz (libsoxr): the
# stage recording/, a static library of its own until it joins the analysis library.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)

file(GLOB KADMIRE_RECORDING_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/recording/*.cpp)
add_library(kadmire_recording STATIC ${KADMIRE_RECORDING_SOURCES})
target_include_directories(kadmire_recording PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>)
target_link_libraries(kadmire_recording PUBLIC PkgConfig::SNDFILE PkgConfig::SOXR)

if(KADMIRE_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB KADMIRE_RECORDING_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/recording/test_*.cpp)
  add_executable(kadmire_recording_tests ${KADMIRE_RECORDING_TEST_SOURCES})
  target_link_libraries(kadmire_recording_tests PRIVATE kadmire_recording GTest::gtest GTest::gtest_main)
  gtest_discover_tests(kadmire_recording_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
