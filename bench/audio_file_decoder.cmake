# The decoder benchmark compares ours with libsndfile in the same run
# (benchmark-only; the product never links libsndfile).
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(q7bench_audio_file_decoder PRIVATE PkgConfig::SNDFILE)
target_include_directories(q7bench_audio_file_decoder PRIVATE ${PROJECT_SOURCE_DIR}/tests)
