# The send benchmark runs the model on the model tests' harness, with their
# simulated instruments behind the simulated MIDI service.
file(GLOB model_support_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/model/support/*.cpp)
target_sources(q7bench_ModelSendWire PRIVATE ${model_support_sources})
target_include_directories(q7bench_ModelSendWire PRIVATE ${PROJECT_SOURCE_DIR}/tests)
