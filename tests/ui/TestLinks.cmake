# The interface tests start the model through the model tests' harness (with
# a simulated instrument where a send runs) and drive the widgets with Qt Test;
# the window's scenarios reuse the model scenarios' benches and flows.
target_sources(q7ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/model/support/ModelHarness.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/WireTimeClock.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/SimulatedTM1.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/SimulatedElektronInstrument.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/SimulatedMDSMachinedrum.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/scenarios/ScenarioFlows.cpp)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(q7ui_tests PRIVATE Qt6::Test)

# The same suite once more on a real X server, where the screenshots are taken
# from windows drawn by the X11 platform plugin.
add_test(NAME ui-x11 COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ui/run-under-xvfb.sh $<TARGET_FILE:q7ui_tests> --gtest_brief=1)
set_tests_properties(ui-x11 PROPERTIES SKIP_RETURN_CODE 77)

# The program itself, for the tests of how the whole process starts and ends.
add_dependencies(q7ui_tests q7desk)
target_compile_definitions(q7ui_tests PRIVATE Q7_DESK_PROGRAM="$<TARGET_FILE:q7desk>")
