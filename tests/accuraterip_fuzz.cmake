# SPDX-License-Identifier: GPL-3.0-or-later
# libFuzzer target for the AccurateRip database file parser, from the parser's
# source alone, seeded from fuzz_corpus/accuraterip.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
sonavel_fuzz_test(accuraterip_fuzz accuraterip 4096 ${CMAKE_SOURCE_DIR}/accuraterip/AccurateRip.h
                  ${CMAKE_SOURCE_DIR}/accuraterip/AccurateRipFile.cpp)
