# The transfer benchmark runs the test wire and its helpers (test-only headers).
target_include_directories(q7bench_sds_transfer_wire PRIVATE ${PROJECT_SOURCE_DIR}/tests)
