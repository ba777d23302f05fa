# The fuzzing harnesses, read by both builds that compile them: the fuzzing
# build (tools/fuzz, clang and libFuzzer) and the ordinary one, whose test
# command replays each harness's seed corpus (tests/fuzz).
#
# FUZZ_HARNESSES: each harness NAME has its NAME.cpp and corpus/NAME here.
# FUZZ_SOURCES_<NAME>: the sources under test it compiles itself (in the
#   fuzzing build, with coverage instrumentation); everything else comes from
#   the ordinary build's libraries. Their libraries compile these sources
#   outside their batches (see the top-level CMakeLists.txt).
# FUZZ_NEEDS_<NAME>: what else it links: libtorrent (the patched build's
#   own interface included: patched_libtorrent), minizip, zlib.
set(FUZZ_HARNESSES
  info_file setting_text release_list status_file zip_extract hole_datagram framed_piece
  http_range)
set(FUZZ_SOURCES_info_file update/InfoFile.cpp)
set(FUZZ_SOURCES_setting_text config/SettingText.cpp)
set(FUZZ_SOURCES_release_list update/ReleaseList.cpp)
set(FUZZ_SOURCES_status_file engine/StatusFile.cpp)
set(FUZZ_NEEDS_status_file libtorrent)
set(FUZZ_SOURCES_zip_extract package/ZipExtract.cpp)
set(FUZZ_NEEDS_zip_extract minizip)
set(FUZZ_SOURCES_hole_datagram engine/HoleDatagram.cpp)
set(FUZZ_SOURCES_framed_piece)
set(FUZZ_NEEDS_framed_piece patched_libtorrent zlib)
set(FUZZ_SOURCES_http_range update/HttpTransfer.cpp update/HttpDownload.cpp)
