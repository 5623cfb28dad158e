# SPDX-License-Identifier: GPL-3.0-or-later
# libFuzzer target for the MusicBrainz reply reader, from the reader's source
# alone, seeded from fuzz_corpus/musicbrainz.
include(${CMAKE_CURRENT_LIST_DIR}/fuzz.cmake)
sonavel_fuzz_test(musicbrainz_fuzz musicbrainz 8192 ${CMAKE_SOURCE_DIR}/musicbrainz/MusicBrainz.h
                  ${CMAKE_SOURCE_DIR}/musicbrainz/MusicBrainzReply.cpp)
