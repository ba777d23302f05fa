# One interface target carries the language level, warnings, Qt strictness
# and the sanitizer switch; every target of ours links it.
add_library(project_options INTERFACE)
target_compile_features(project_options INTERFACE cxx_std_20)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

target_compile_options(project_options INTERFACE -Wall -Wextra)
target_compile_definitions(project_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_KEYWORDS)

# lld links the fifty-odd programs (each with the static libtorrent and debug
# information) about four times faster than the default linker.
option(DOWNLOADER_LLD "Link with lld when the compiler can" ON)
if(DOWNLOADER_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld DOWNLOADER_HAVE_LLD)
  if(DOWNLOADER_HAVE_LLD)
    target_link_options(project_options INTERFACE -fuse-ld=lld)
  endif()
endif()

if(DOWNLOADER_SANITIZE)
  target_compile_options(project_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(project_options INTERFACE -fsanitize=address,undefined)
endif()

# The program's version as one generated constant, defined in a source of its
# own (linked through the config library) so that only it depends on the value.
configure_file("${CMAKE_SOURCE_DIR}/cmake/ProgramVersion.h.in"
               "${CMAKE_BINARY_DIR}/generated/ProgramVersion.h" @ONLY)
configure_file("${CMAKE_SOURCE_DIR}/cmake/ProgramVersion.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/ProgramVersion.cpp" @ONLY)
target_include_directories(project_options INTERFACE "${CMAKE_BINARY_DIR}/generated")
