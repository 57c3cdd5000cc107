# libsndfile reads and writes the audio files our codecs are checked against.
# Test-only: the product never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
target_link_libraries(q7core_tests PRIVATE PkgConfig::SNDFILE)
