# Window kit tests: a driver that runs kit calls named on its command line,
# the tmux harness (reusable by the command's screen tests) and the tests.
# The screen tests need tmux (3.3 or later) on PATH.

add_library(termtest_tmux STATIC ${CMAKE_CURRENT_LIST_DIR}/tmux.cpp)
target_include_directories(termtest_tmux PUBLIC ${CMAKE_CURRENT_LIST_DIR})

add_executable(kit_driver ${CMAKE_CURRENT_LIST_DIR}/kit_driver.cpp)
target_link_libraries(kit_driver PRIVATE pelko_platform termtest_tmux)

add_executable(window_test ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp)
target_link_libraries(window_test PRIVATE pelko_platform termtest_tmux GTest::gtest_main)
target_compile_definitions(window_test PRIVATE KIT_DRIVER="$<TARGET_FILE:kit_driver>")
add_dependencies(window_test kit_driver)
gtest_discover_tests(window_test DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS "window")
