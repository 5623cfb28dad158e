// SPDX-License-Identifier: GPL-3.0-or-later
// The lookup's parts below the front ends, against the local MusicBrainz and
// cover art server: the fetch over the program's HTTP client (size cap,
// deadline, cancel, User-Agent), the front cover (redirect, no cover, not an
// image), the cover file's rules, and the disc ID of a table of contents.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "model/CoverArt.h"
#include "model/MetadataLookup.h"
#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "musicbrainz_test_server.h"

using namespace sonavel;
namespace fs = std::filesystem;

namespace {

// In toc form this is first track 1, last track 3, lead-out 95462, then three track offsets. The
// id is left empty here and supplied by Disc.
const MusicBrainzDiscId kToc{"", "1+3+95462+150+20150+40150"};

// Each test names a scenario through the id, such as "compilation" or "oversized", while the toc
// stays the same.
MusicBrainzDiscId Disc(const std::string& id) { return {id, kToc.toc}; }

class MetadataLookupTest : public testing::Test {
 protected:
  // Builds a new client for each lookup over the program's HTTP fetch, bound to the given token.
  // The same token also serves as the lookup's cancel check.
  StatusOr<MusicBrainzMatch> Lookup(const std::string& id, const CancelToken& cancel,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
    MusicBrainzOptions options;
    options.server = server.Url();
    options.contactEmail = "me@example.org";
    options.timeout = timeout;
    MusicBrainzClient client(options, HttpMusicBrainzFetch(cancel), pacer);
    return client.Lookup(Disc(id), 3, [&cancel] { return cancel.IsCancelled(); });
  }

  MusicBrainzTestServer server;
  // One pacer is shared by every lookup in a test, since Lookup builds a new client around it each
  // time.
  RequestPacer pacer{SystemWaitClock(), std::chrono::milliseconds(0)};
};

TEST_F(MetadataLookupTest, TheHttpFetchCarriesTheLookupAndItsLimits) {
  CancelToken never;
  StatusOr<MusicBrainzMatch> match = Lookup("compilation", never);
  ASSERT_TRUE(match.ok()) << match.status().message();
  ASSERT_EQ(match->releases.size(), 1u);
  EXPECT_EQ(match->releases[0].artist.text, "Various Artists");
  EXPECT_TRUE(match->releases[0].frontCover);
  const std::vector<std::string> requests = server.Requests();
  ASSERT_FALSE(requests.empty());
  // The contact address from the options must show up in parentheses in the last request the
  // server logged.
  EXPECT_NE(requests.back().find("( me@example.org )"), std::string::npos) << requests.back();

  // 9 MiB is past the 8 MiB cap.
  StatusOr<MusicBrainzMatch> big = Lookup("oversized", never);
  // The size cap ends the fetch with kProtocolError, the same code the HTTP client gives for a
  // reply that is too large.
  EXPECT_EQ(big.status().code(), StatusCode::kProtocolError) << big.status().message();

  CancelToken cancelled;
  cancelled.Cancel();
  // A token that is already cancelled ends the lookup with kCancelled.
  EXPECT_EQ(Lookup("compilation", cancelled).status().code(), StatusCode::kCancelled);

  // Busy for longer than the lookup may take: over at once.
  const auto start = std::chrono::steady_clock::now();
  StatusOr<MusicBrainzMatch> busy = Lookup("busy-long", never, std::chrono::milliseconds(1500));
  EXPECT_EQ(busy.status().code(), StatusCode::kUnavailable) << busy.status().message();
  // Three seconds is twice the 1500 ms timeout. The lookup must give up rather than wait out the
  // server's busy period.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(MetadataLookupTest, TheFrontCoverIsFetchedAndChecked) {
  CancelToken never;
  // The base address is accepted with a trailing slash, and the bytes fetched must be named
  // cover.jpg by CoverFileName.
  StatusOr<std::vector<uint8_t>> cover = FetchFrontCover(server.Url() + "/", "double-1", 5000, never);
  ASSERT_TRUE(cover.ok()) << cover.status().message();
  EXPECT_EQ(CoverFileName(*cover), "cover.jpg");
  EXPECT_EQ(FetchFrontCover(server.Url(), "remaster-2", 5000, never).status().code(), StatusCode::kNotFound);
  EXPECT_EQ(FetchFrontCover(server.Url(), "broken-cover", 5000, never).status().code(),
            StatusCode::kProtocolError);
  // A release id such as "../x" is refused with kInvalidArgument, while a missing cover gives
  // kNotFound and a non-image gives kProtocolError.
  EXPECT_EQ(FetchFrontCover(server.Url(), "../x", 5000, never).status().code(), StatusCode::kInvalidArgument);
}

TEST(CoverFile, AUsersFileStaysUnlessTheRipReplaces) {
  // The process id keeps the directory apart from other runs.
  const fs::path dir = fs::temp_directory_path() / ("sonavel-cover-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<uint8_t> jpeg{0xff, 0xd8, 0xff, 0xe0, 1, 2, 3};
  const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  auto read = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  StatusOr<std::string> made = WriteCoverFile(dir.string(), jpeg, false);
  ASSERT_TRUE(made.ok()) << made.status().message();
  EXPECT_EQ(read("cover.jpg"), jpeg);
  const std::vector<uint8_t> other{0xff, 0xd8, 0xff, 0xdb, 9};
  // With replace false, an existing cover.jpg is kept and the call fails with kAlreadyExists.
  EXPECT_EQ(WriteCoverFile(dir.string(), other, false).status().code(), StatusCode::kAlreadyExists);
  EXPECT_EQ(read("cover.jpg"), jpeg);
  EXPECT_TRUE(WriteCoverFile(dir.string(), other, true).ok());
  EXPECT_EQ(read("cover.jpg"), other);
  // The second image is written as cover.png, so the existing cover.jpg does not block it even
  // with replace false.
  EXPECT_TRUE(WriteCoverFile(dir.string(), png, false).ok());
  EXPECT_EQ(read("cover.png"), png);
  // Bytes that are neither kind are refused with kInvalidArgument, even when replace is true.
  EXPECT_EQ(WriteCoverFile(dir.string(), {'<', 'h'}, true).status().code(), StatusCode::kInvalidArgument);
  // No hidden file is left behind.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file();
  // Exactly cover.jpg and cover.png may remain; a leftover temporary file from any of the writes
  // would make the count 3.
  EXPECT_EQ(files, 2u);
  fs::remove_all(dir);
}

TEST(MusicBrainzDiscIdOf, TheAudioSessionOfAnEnhancedCdAndAMissingDisc) {
  Toc toc;
  toc.firstTrack = 1;
  toc.lastTrack = 3;
  // The third track carries kControlData at 40000. The layout gives the same disc as two audio
  // starts plus dataTrackStart, and both routes must yield the same id.
  toc.tracks = {{1, 0, 0}, {2, 20000, 0}, {3, 40000, kControlData}};
  toc.leadOut = 60000;
  DiscLayout layout;
  layout.trackStarts = {0, 20000};
  layout.dataTrackStart = 40000;
  StatusOr<MusicBrainzDiscId> fromToc = MusicBrainzDiscIdOf(toc);
  StatusOr<MusicBrainzDiscId> fromLayout = ComputeMusicBrainzDiscId(layout);
  ASSERT_TRUE(fromToc.ok() && fromLayout.ok());
  EXPECT_EQ(fromToc->id, fromLayout->id);
  // A Toc with no tracks gives kNotFound.
  EXPECT_EQ(MusicBrainzDiscIdOf(Toc{}).status().code(), StatusCode::kNotFound);
}

TEST(DescribeRelease, EveryFieldThatIsKnown) {
  DiscMetadata r;
  r.album = "Double";
  r.albumArtist = "Solo";
  r.date = "1999";
  r.label = "Label";
  r.catalogNumber = "CAT 1";
  r.format = "CD";
  r.discNumber = 2;
  r.discTotal = 3;
  r.byTrackLengths = true;
  // Only the fields that are set appear, and byTrackLengths adds the closing phrase.
  EXPECT_EQ(DescribeRelease(r), "Double / Solo, 1999, Label CAT 1, CD, disc 2 of 3, matched by track lengths");
  DiscMetadata cddb;
  cddb.source = "CDDB";
  cddb.cddbCategory = "rock";
  cddb.albumArtist = "A";
  cddb.album = "B";
  // A CDDB release is described as its category, then artist / album, where the MusicBrainz form
  // above puts album before artist.
  EXPECT_EQ(DescribeRelease(cddb), "rock: A / B");
}

}  // namespace
