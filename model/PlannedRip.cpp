// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdio>

#include "accuraterip/AccurateRip.h"
#include "model/PlannedRip.h"
#include "platform/Frames.h"
#include "rip/encode/Deemphasis.h"
#include "rip/encode/Mp3Encoder.h"
#include "rip/encode/ReplayGain.h"
#include "rip/Ripper.h"

namespace sonavel {

namespace {

// Builds the result for a row the disc's table lacks; the row is zero-based, so row 4 reads "no
// track 5 on this disc", and fileWritten false keeps TagReplayGain and WriteImage from treating it
// as a file.
TrackRipResult NoSuchTrack(int track) {
  TrackRipResult result;
  result.fileWritten = false;
  result.error = "no track " + std::to_string(track + 1) + " on this disc";
  return result;
}

}  // namespace

// Titles are gathered in the order of `rows`, so the i-th target PlanRip returns belongs to
// rows[i]; artist, album and extension come from the disc's texts and the format.
std::vector<RipTarget> PlanRipTargets(const DiscState& disc, const std::vector<int32_t>& rows, AudioFormat format) {
  std::vector<std::string> titles;
  for (int32_t row : rows)
    titles.push_back(disc.RowEntry(row).title);
  return PlanRip(disc.texts.GetArtist(), disc.texts.GetAlbum(), titles, FormatExtension(format));
}

PlannedRip::PlannedRip(DiscState disc, std::vector<int32_t> rows, std::vector<RipTarget> targets,
                       const RipOptions& options)
    : m_state(std::move(disc)), m_rows(std::move(rows)), m_targets(std::move(targets)), m_options(options) {
  // Makes m_targets[i] valid for every index of m_rows that RipTracks, TagReplayGain and
  // WriteImage use: surplus targets are dropped, and missing ones become default RipTargets.
  m_targets.resize(m_rows.size());
}

// The lead-out comes from the AccurateRip disc id when one can be computed. Otherwise it is the
// furthest track end: tracks at 0 of length 1000 and at 1000 of length 500 give 1500. With neither
// an id nor any tracks, RipSource's own default stands.
RipSource PlannedRip::MakeRipSource() const {
  const DriveDisc& disc = m_state.disc;
  RipSource source{disc.GetDrive(), disc.GetFramesPerRead()};
  AccurateRipDiscId id;
  if (ComputeAccurateRipDiscId(disc.GetToc(), id)) {
    source.leadOut = id.leadOut;
  } else if (!disc.Tracks().empty()) {
    source.leadOut = 0;
    for (const TrackEntry& t : disc.Tracks()) source.leadOut = std::max(source.leadOut, t.start + t.length);
  }
  // Goes through ReadOffsetInUse so that a choice given to SetReadOffsetChoice wins over the
  // options' offset.
  source.readOffsetSamples = ReadOffsetInUse();
  return source;
}

// Const and built only from the rip's copy, so TagReplayGain and WriteImage can call it again and
// get the same tags the rip wrote.
TrackJob PlannedRip::MakeTrackJob(int row, const RipTarget& target) const {
  TrackJob job;
  job.trackIndex = row;
  job.entry = m_state.RowEntry(row);
  const DiscTexts& texts = m_state.texts;
  const DiscMetadata& info = texts.GetInfo();
  const TrackMetadata& track = texts.GetTrackInfo(row);
  const std::string& isrc = m_state.Isrc(row);
  // A track's own artist wins; without one the disc's artist is used.
  job.tags.artist = track.artist.empty() ? texts.GetArtist() : track.artist;
  job.tags.album = texts.GetAlbum();
  job.tags.title = job.entry.title;
  // The hidden track gets number 0 and the hiddenTrack flag; every other row is numbered from 1.
  job.tags.trackNumber = row == kHiddenTrackRow ? 0 : row + 1;
  job.tags.hiddenTrack = row == kHiddenTrackRow;
  job.tags.trackTotal = int(m_state.disc.Tracks().size());
  job.tags.date = info.date;
  job.tags.genre = info.genre;
  job.tags.albumArtist = texts.GetArtist();
  job.tags.discNumber = info.discNumber;
  // A total is written only with a disc number, so a lookup that gave a total but no number tags
  // neither.
  job.tags.discTotal = info.discNumber > 0 ? info.discTotal : 0;
  job.tags.isrc = isrc;
  // The track's whole ISRC list is tagged only when it contains the code in use for this row, so a
  // list that disagrees with that code is left out.
  if (std::find(track.isrcs.begin(), track.isrcs.end(), isrc) != track.isrcs.end()) job.tags.isrcs = track.isrcs;
  job.tags.label = info.label;
  job.tags.catalogNumber = info.catalogNumber;
  // The disc's catalogue number is its EAN/UPC: the barcode, when the
  // lookup gave none.
  job.tags.barcode = info.barcode.empty() ? m_state.disc.GetCatalog() : info.barcode;
  job.tags.musicBrainzAlbumId = info.releaseId;
  job.tags.musicBrainzReleaseGroupId = info.releaseGroupId;
  job.tags.musicBrainzReleaseTrackId = track.releaseTrackId;
  job.tags.musicBrainzRecordingId = track.recordingId;
  // When no MusicBrainz disc id can be computed from the TOC, the field keeps its default.
  if (StatusOr<MusicBrainzDiscId> disc = MusicBrainzDiscIdOf(m_state.disc.GetToc()); disc.ok()) job.tags.musicBrainzDiscId = disc->id;
  job.tags.musicBrainzArtistIds = track.artistIds;
  job.tags.musicBrainzAlbumArtistIds = info.albumArtistIds;
  job.tags.frontCover = texts.GetCover();
  job.tags.id3Numbers = true;
  job.target = target;
  // A lossless file keeps the disc's samples, and with them the flag.
  const bool deemphasize =
      job.entry.PreEmphasis() && m_options.deemphasis && m_options.format != AudioFormat::Flac;
  if (deemphasize) job.audio = std::make_shared<Deemphasis>();
  job.tags.preEmphasis = job.entry.PreEmphasis() && !deemphasize;
  AccurateRipDiscId id;
  // These mark where the checksum skips of the first and last audio tracks apply; without a disc
  // id both stay at their defaults.
  if (ComputeAccurateRipDiscId(m_state.disc.GetToc(), id)) {
    job.firstAudioTrack = id.audioRows.front() == row;
    job.lastAudioTrack = id.audioRows.back() == row;
  }
  return job;
}

void PlannedRip::ReadDriveCodes(const CancelToken& cancel) {
  // A row the lookup gave an ISRC keeps it: the drive is not asked.
  std::vector<int32_t> unknown;
  // Only rows the lookup left without an ISRC are passed on to the drive.
  for (int32_t row : m_rows)
    if (m_state.texts.GetTrackInfo(row).isrc.empty()) unknown.push_back(row);
  m_state.disc.ReadDriveCodes(unknown, cancel);
}

// The pregaps land in the copy m_state.disc, so later RowEntry and MakeTrackJob calls see them.
Status PlannedRip::FindPregaps(const CancelToken& cancel) { return m_state.disc.FindRipPregaps(cancel); }

DriveFindings PlannedRip::Findings() const {
  DriveFindings findings = m_state.disc.Findings();
  // The offset is empty unless SetReadOffsetChoice was called.
  findings.readOffset = m_offset;
  return findings;
}

std::vector<TrackRipResult> PlannedRip::RipTracks(RipProgress& receiver, const CancelToken& cancel) {
  std::vector<TrackJob> jobs;
  // Meters and logs are reset, so a second call starts clean; m_meters is indexed by position in
  // m_rows, not by job, and stays null for rows that get no job.
  m_meters.assign(m_rows.size(), nullptr);
  m_gainLog.clear();
  m_albumGainLog.clear();
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const int32_t row = m_rows[i];
    // A row the table lacks gets no job; it is answered below with NoSuchTrack.
    if (!m_state.IsRow(row)) continue;
    jobs.push_back(MakeTrackJob(row, m_targets[i]));
    // The meter sees what the file plays: a lossless file's audio as the
    // encoder gets it (after any de-emphasis), a lossy file's as it decodes.
    if (!m_options.replayGain) continue;
    if (m_options.format == AudioFormat::Flac || m_options.image) {
      // The meter wraps whatever audio stage the job already has (the de-emphasis filter or none),
      // so it measures the samples the encoder receives.
      jobs.back().audio = m_meters[i] = std::make_shared<LoudnessMeter>(jobs.back().audio);
    } else {
      // For a lossy file the meter is fed the decoded output instead, so it measures what the file
      // will play.
      jobs.back().decoded = m_meters[i] = std::make_shared<LoudnessMeter>(nullptr, true);
    }
  }
  // Qualified with the namespace so it calls the free rip function and not this member.
  std::vector<TrackRipResult> ripped = sonavel::RipTracks(MakeRipSource(), jobs, m_options, receiver, cancel);
  // A row the table does not have keeps its place with its reason.
  std::vector<TrackRipResult> results;
  // `ripped` holds one result per job, in job order; `next` advances only for rows that made a
  // job. For rows {0, 99, 1} with no row 99, this gives ripped[0], NoSuchTrack(99), ripped[1].
  auto next = ripped.begin();
  for (int32_t row : m_rows)
    results.push_back(m_state.IsRow(row) ? std::move(*next++) : NoSuchTrack(row));
  return results;
}

int32_t PlannedRip::ReadOffsetInUse() const {
  // A chosen offset wins; an image drive reads with 0, and otherwise the options' offset is used.
  if (m_offset) return m_offset->samples;
  return m_state.disc.IsImageDrive() ? 0 : m_options.readOffsetSamples;
}

ReadOffsetChoice PlannedRip::GetReadOffsetChoice() const {
  if (m_offset) return *m_offset;
  ReadOffsetChoice choice;
  choice.samples = ReadOffsetInUse();
  // Until a choice is set, the source is kImage for an image drive and kUser otherwise, matching
  // ReadOffsetInUse.
  choice.source = m_state.disc.IsImageDrive() ? ReadOffsetChoice::Source::kImage : ReadOffsetChoice::Source::kUser;
  return choice;
}

std::optional<GainValue> PlannedRip::TagReplayGain(std::vector<TrackRipResult>& results,
                                                  std::vector<TagFailure>* failures) {
  // With ReplayGain off, the logs are left as they are and no album value is returned.
  if (!m_options.replayGain) return std::nullopt;
  // One empty entry per row, so a row that is skipped below keeps "".
  m_gainLog.assign(m_rows.size(), "");
  // An image is made of every part that was written, whole or not; files
  // of their own share an album value only when every one is complete.
  const bool whole = results.size() == m_rows.size() &&
                     std::all_of(results.begin(), results.end(), [&](const TrackRipResult& r) {
                       return m_options.image ? r.fileWritten : r.Ok();
                     });
  std::optional<GainValue> album;
  if (whole) {
    std::vector<const LoudnessMeter*> meters;
    for (const auto& m : m_meters) meters.push_back(m.get());
    album = AlbumGain(meters);
  }
  auto text = [](const GainValue& v) {
    char lufs[32];
    // For example, a loudness of -18.234 is shown as "-18.23 LUFS".
    std::snprintf(lufs, sizeof lufs, "%.2f LUFS", v.lufs);
    return "gain " + GainText(v.gainDb) + ", sample peak " + PeakText(v.peak) + " (" + lufs + ")";
  };
  if (album) m_albumGainLog = text(*album);
  else if (!whole) m_albumGainLog = "none: not every track was ripped whole";
  else m_albumGainLog = "none: no loudness to measure";
  // For an image nothing is rewritten here: only the logs are filled, and the album value is
  // handed to WriteImage.
  if (m_options.image) {
    // The image's tags carry the album's values; the tracks' are measured only.
    if (album) m_albumGainLog += ", in the image's tags";
    // Both sizes are checked because `results` can be shorter than `m_rows`.
    for (size_t i = 0; i < m_rows.size() && i < results.size(); ++i) {
      const std::optional<GainValue> track = m_meters[i] ? m_meters[i]->Track() : std::nullopt;
      m_gainLog[i] = track ? "track " + text(*track) : "track none: no loudness to measure";
    }
    return album;
  }
  for (size_t i = 0; i < m_rows.size() && i < results.size(); ++i) {
    // Files that were not written, and rows without a meter, are skipped; their log stays "".
    if (!results[i].fileWritten || !m_meters[i]) continue;
    ReplayGainTags tags;
    tags.track = m_meters[i]->Track();
    tags.album = album;
    // With no track loudness and no album value there is nothing to write.
    if (!tags.track && !tags.album) {
      m_gainLog[i] = "none: no loudness to measure";
      continue;
    }
    const std::vector<std::pair<std::string, std::string>> fields = ReplayGainFields(tags, m_options.format);
    std::vector<uint8_t> id3v2, id3v1;
    Status tagged;
    // MP3 tags are rendered whole again, so the row's full tags are rebuilt and carry the gain as
    // user texts; other formats pass only the fields, with empty ID3 buffers.
    if (m_options.format == AudioFormat::Mp3) {
      TrackTags mp3 = MakeTrackJob(m_rows[i], m_targets[i]).tags;
      mp3.mp3UserTexts = fields;
      tagged = RenderId3Tags(mp3, id3v2, id3v1);
    }
    TrackRipResult& r = results[i];
    bool replaced = false;
    if (tagged.ok())
      tagged = RewriteTags(r.path, r.fileDevice, r.fileInode, m_options.format, fields, id3v2, &replaced);
    m_gainLog[i] = tags.track ? "track " + text(*tags.track) : "track none: no loudness to measure";
    if (tagged.ok()) continue;
    m_gainLog[i] += (replaced ? "; written, but " : "; not written: ") + tagged.message();
    TagFailure failure{m_rows[i], r.path, tagged.message(), replaced};
    // A missing file and a name taken by another file get plain sentences in place of the raw
    // status message.
    if (!replaced && tagged.code() == StatusCode::kNotFound) {
      failure.error = "the file was removed during the rip";
    } else if (!replaced && tagged.code() == StatusCode::kAlreadyExists) {
      failure.error = "another file took its name during the rip and was left as it was";
    }
    const std::string why = (replaced ? "ReplayGain tags written, but their file's name may not last: "
                                      : "ReplayGain tags not written: ") + failure.error;
    // In those two cases the path no longer holds this rip's file, so the result stops claiming
    // one.
    if (!replaced && (tagged.code() == StatusCode::kNotFound || tagged.code() == StatusCode::kAlreadyExists))
      r.fileWritten = false;
    // The reason is appended to any earlier error with "; " rather than replacing it.
    r.error = r.error.empty() ? why : r.error + "; " + why;
    if (failures) failures->push_back(std::move(failure));
  }
  return album;
}

ImageResult PlannedRip::WriteImage(const std::vector<TrackRipResult>& parts, const RipTarget& target,
                                     const std::optional<GainValue>& albumGain, const CancelToken& cancel,
                                     const std::function<void(uint64_t, uint64_t)>& progress) {
  std::vector<ImagePart> pieces;
  bool complete = true;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    const int32_t row = m_rows[i];
    const TrackEntry entry = m_state.RowEntry(row);
    // Before the first piece only: if the first row starts past frame 0, a silent piece with no
    // path fills the gap, so a first row starting at frame 150 gets 150 frames of silence.
    if (pieces.empty() && entry.start > 0) pieces.push_back(ImagePart{"", entry.start});  // silence before track 1
    // Any missing or unwritten part stops the image; a cancelled part gives the cancel message,
    // and otherwise the message names the track.
    if (i >= parts.size() || !parts[i].fileWritten) {
      ImageResult none;
      none.path = target.path;
      const std::string track = row == kHiddenTrackRow ? "the hidden track" : "track " + std::to_string(row + 1);
      none.error = i < parts.size() && parts[i].cancelled ? "no image was made: the rip was cancelled"
                                                         : "no image was made: " + track + " could not be ripped";
      return none;
    }
    // A part that is written but not Ok still goes in, but it marks the image as incomplete for
    // WriteDiscImage.
    complete = complete && parts[i].Ok();
    pieces.push_back(ImagePart{parts[i].path, entry.length});
  }
  // The album's tags: the first audio track's, without what is the track's own.
  const std::vector<int32_t> rows = m_state.disc.ImageRows();
  // The first row of ImageRows that is not the hidden track supplies the tags; with none, row 0 is
  // used.
  const auto first = std::find_if(rows.begin(), rows.end(), [](int32_t row) { return row != kHiddenTrackRow; });
  TrackTags tags = MakeTrackJob(first == rows.end() ? 0 : *first, target).tags;
  tags.artist = m_state.texts.GetArtist();
  tags.title = m_state.texts.GetAlbum();
  tags.trackNumber = 0;
  tags.trackTotal = 0;
  tags.isrc.clear();
  tags.musicBrainzReleaseTrackId.clear();
  tags.musicBrainzRecordingId.clear();
  // The artist IDs follow the artist, which became the album's artist above.
  tags.musicBrainzArtistIds = tags.musicBrainzAlbumArtistIds;
  tags.preEmphasis = false;  // the cue sheet flags each track
  if (albumGain) {
    ReplayGainTags gain;
    // The image is a single file, so the album's value serves as both its track gain and its album
    // gain.
    gain.track = gain.album = albumGain;
    tags.moreComments = ReplayGainFields(gain, AudioFormat::Flac);
  }
  return WriteDiscImage(pieces, tags, m_options.flacLevel, target, complete, cancel, progress);
}

}  // namespace sonavel
