# SPDX-License-Identifier: GPL-3.0-or-later
# sonavel_fuzz_test(name corpus max_len header sources...): tests/<name>.cpp
# built by clang++ with libFuzzer, ASan and UBSan from the given sources
# alone, and run as a test for a bounded time from the seeds in
# fuzz_corpus/<corpus>. A crash or any sanitizer report fails it. Nothing is
# built when fuzzers are off or clang++ is missing.
find_program(SONAVEL_CLANGXX NAMES clang++ clang++-14)
function(sonavel_fuzz_test name corpus max_len header)
  if(NOT SONAVEL_BUILD_FUZZERS OR NOT SONAVEL_CLANGXX)
    return()
  endif()
  set(fuzz_dir ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  set(binary ${fuzz_dir}/${name})
  add_custom_command(OUTPUT ${binary}
    COMMAND ${SONAVEL_CLANGXX} -std=c++20 -g -O1 -fno-omit-frame-pointer
            -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
            -I${CMAKE_SOURCE_DIR}
            ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${ARGN} -o ${binary}
    DEPENDS ${name}.cpp ${ARGN} ${header}
    COMMENT "Building ${name} with clang++ and libFuzzer"
    VERBATIM)
  add_custom_target(${name}_binary ALL DEPENDS ${binary})
  file(MAKE_DIRECTORY ${fuzz_dir}/${corpus} ${fuzz_dir}/artifacts)
  add_test(NAME ${name}
    COMMAND ${binary} -max_total_time=15 -rss_limit_mb=2048 -timeout=10 -max_len=${max_len}
            -artifact_prefix=${fuzz_dir}/artifacts/${name}-
            ${fuzz_dir}/${corpus} ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/${corpus})
endfunction()
