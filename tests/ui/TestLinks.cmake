# The interface tests start the model through the model tests' harness.
target_sources(q7ui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/model/support/ModelHarness.cpp
                                  ${CMAKE_CURRENT_SOURCE_DIR}/model/support/WireTimeClock.cpp)
# Mouse and key events for driving the widgets.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(q7ui_tests PRIVATE Qt6::Test)
