# The interface tests start the model through the model tests' harness (with
# a simulated instrument where a send runs) and drive the widgets with Qt Test.
target_sources(q7ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/model/support/ModelHarness.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/WireTimeClock.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/SimulatedTM1.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/SimulatedElektronInstrument.cpp)
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(q7ui_tests PRIVATE Qt6::Test)
