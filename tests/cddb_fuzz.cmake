# SPDX-License-Identifier: GPL-3.0-or-later
# libFuzzer targets for the CDDB reply parsers. The main build uses g++, so
# they are compiled by clang++ directly from the parser sources, and each
# runs as a test for a bounded time from the seed corpus in fuzz_corpus/.
# A crash or any sanitizer report fails the test.
find_program(SONAVEL_CLANGXX NAMES clang++ clang++-14)
if(NOT SONAVEL_BUILD_FUZZERS)
  message(STATUS "CDDB fuzz tests off (SONAVEL_BUILD_FUZZERS)")
elseif(NOT SONAVEL_CLANGXX)
  message(WARNING "clang++ not found: the CDDB fuzz tests are left out (tools/install-deps.sh installs it)")
else()
  set(fuzz_sources
    ${CMAKE_SOURCE_DIR}/cddb/CDDBParser.cpp
    ${CMAKE_SOURCE_DIR}/cddb/TextEncoding.cpp
    ${CMAKE_SOURCE_DIR}/cddb/LastError.cpp
    ${CMAKE_SOURCE_DIR}/net/NetError.cpp
    ${CMAKE_SOURCE_DIR}/platform/Status.cpp
    ${CMAKE_SOURCE_DIR}/platform/Utf8.cpp)
  file(GLOB fuzz_headers ${CMAKE_SOURCE_DIR}/cddb/*.h ${CMAKE_SOURCE_DIR}/net/NetError.h
    ${CMAKE_SOURCE_DIR}/platform/Utf8.h)
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  foreach(pair "cddb_record_fuzz;record" "cddb_query_fuzz;query")
    list(GET pair 0 name)
    list(GET pair 1 corpus)
    set(binary ${fuzz_dir}/${name})
    add_custom_command(OUTPUT ${binary}
      COMMAND ${SONAVEL_CLANGXX} -std=c++20 -g -O1 -fno-omit-frame-pointer
              -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
              -I${CMAKE_SOURCE_DIR}
              ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${fuzz_sources} -o ${binary}
      DEPENDS ${name}.cpp ${fuzz_sources} ${fuzz_headers}
      COMMENT "Building ${name} with clang++ and libFuzzer"
      VERBATIM)
    add_custom_target(${name}_binary ALL DEPENDS ${binary})
    # New inputs go to a work folder in the build tree; the seeds are only read.
    file(MAKE_DIRECTORY ${fuzz_dir}/${corpus} ${fuzz_dir}/artifacts)
    add_test(NAME ${name}
      COMMAND ${binary} -max_total_time=15 -rss_limit_mb=2048 -timeout=10 -max_len=16384
              -dict=${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/cddb.dict
              -artifact_prefix=${fuzz_dir}/artifacts/${name}-
              ${fuzz_dir}/${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${corpus})
  endforeach()
endif()
