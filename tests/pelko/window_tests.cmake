# Window kit tests: a driver that runs kit calls named on its command line,
# and the tests, which run it in tmux panes (tmux 3.3 or later on PATH).
add_executable(kit_driver ${CMAKE_CURRENT_LIST_DIR}/kit_driver.cpp)
target_link_libraries(kit_driver PRIVATE pelko_platform pelko_harness)

add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
target_link_libraries(window_test PRIVATE pelko_platform pelko_harness GTest::gtest_main)
target_compile_definitions(window_test PRIVATE KIT_DRIVER="$<TARGET_FILE:kit_driver>")
add_dependencies(window_test kit_driver)
gtest_discover_tests(window_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS "window")
