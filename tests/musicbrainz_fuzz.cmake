# SPDX-License-Identifier: GPL-3.0-or-later
# libFuzzer target for the MusicBrainz reply reader, built by clang++ from the
# reader's source alone and run as a test for a bounded time from the seeds in
# fuzz_corpus/musicbrainz. A crash or any sanitizer report fails it.
find_program(SONAVEL_CLANGXX NAMES clang++ clang++-14)
if(SONAVEL_BUILD_FUZZERS AND SONAVEL_CLANGXX)
  set(name musicbrainz_fuzz)
  set(source ${CMAKE_SOURCE_DIR}/musicbrainz/MusicBrainzReply.cpp)
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  set(binary ${fuzz_dir}/${name})
  add_custom_command(OUTPUT ${binary}
    COMMAND ${SONAVEL_CLANGXX} -std=c++20 -g -O1 -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${CMAKE_SOURCE_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${source} -o ${binary}
    DEPENDS ${name}.cpp ${source} ${CMAKE_SOURCE_DIR}/musicbrainz/MusicBrainz.h
    COMMENT "Building ${name} with clang++ and libFuzzer"
    VERBATIM)
  add_custom_target(${name}_binary ALL DEPENDS ${binary})
  file(MAKE_DIRECTORY ${fuzz_dir}/musicbrainz ${fuzz_dir}/artifacts)
  add_test(NAME ${name}
    COMMAND ${binary} -max_total_time=15 -rss_limit_mb=2048 -timeout=10 -max_len=8192
            -artifact_prefix=${fuzz_dir}/artifacts/${name}-
            ${fuzz_dir}/musicbrainz ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/musicbrainz)
endif()
