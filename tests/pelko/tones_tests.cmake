# Tests of the speaker-tone layer. They record through ALSA's file plugin
# into a temporary directory and need no sound hardware.
add_executable(tones_test ${CMAKE_CURRENT_LIST_DIR}/tones_test.cpp)
target_link_libraries(tones_test PRIVATE pelko_platform pelko_harness GTest::gtest_main)
gtest_discover_tests(tones_test DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
