// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <cstdio>

#include "accuraterip/AccurateRip.h"
#include "cdaccess/Pregaps.h"
#include "model/DiscModel.h"
#include "platform/Frames.h"
#include "platform/Translate.h"
#include "rip/Deemphasis.h"
#include "rip/Mp3Encoder.h"
#include "rip/ReplayGain.h"
#include "rip/Ripper.h"

namespace sonavel {

namespace {

TrackRipResult NoSuchTrack(int track) {
  TrackRipResult result;
  result.fileWritten = false;
  result.error = "no track " + std::to_string(track + 1) + " on this disc";
  return result;
}

}  // namespace

bool DiscModel::HasHiddenTrack() const {
  return !m_tracks.empty() && m_tracks.front().start > 0 && !(m_tracks.front().control & kControlData);
}

bool DiscModel::IsRow(int32_t row) const {
  if (row == kHiddenTrackRow) return HasHiddenTrack();
  return row >= 0 && size_t(row) < m_tracks.size();
}

TrackEntry DiscModel::RowEntry(int32_t row) const {
  if (row >= 0 && size_t(row) < m_tracks.size()) return m_tracks[size_t(row)];
  TrackEntry entry;
  if (row != kHiddenTrackRow || !HasHiddenTrack()) return entry;
  entry.start = 0;
  entry.length = m_tracks.front().start;
  entry.title = m_info.hiddenTrack.title.empty() ? kHiddenTrackTitle : m_info.hiddenTrack.title;
  entry.control = m_tracks.front().control;
  return entry;
}

bool DiscModel::HiddenTrackHasAudio() const {
  if (!HasHiddenTrack()) return false;
  const uint32_t end = m_tracks.front().start;
  constexpr uint32_t kFrames = 75;
  std::vector<uint8_t> block(size_t(kFrames) * kBytesPerFrame);
  for (uint32_t lba = 0; lba < end; lba += kFrames) {
    const uint32_t count = std::min(kFrames, end - lba);
    StatusOr<uint32_t> read = m_drive.ReadFrames(lba, count, block.data());
    if (!read.ok() || *read == 0) return true;
    const auto filled = block.begin() + std::ptrdiff_t(size_t(*read) * kBytesPerFrame);
    if (std::any_of(block.begin(), filled, [](uint8_t b) { return b != 0; })) return true;
    if (*read < count) return true;
  }
  return false;
}

std::vector<RipTarget> DiscModel::PlanRipTargets(const std::vector<int32_t>& rows, AudioFormat format) const {
  std::vector<std::string> titles;
  for (int32_t row : rows)
    titles.push_back(RowEntry(row).title);
  return PlanRip(m_artist, m_album, titles, FormatExtension(format));
}

void DiscModel::SetRipPlan(const std::vector<int32_t>& rows, std::vector<RipTarget> targets,
                           const RipOptions& options) {
  m_ripRows = rows;
  m_ripTargets = std::move(targets);
  m_ripTargets.resize(m_ripRows.size());
  m_ripOptions = options;
}

bool DiscModel::IsImageDrive() const {
  const std::vector<DriveEntry>& drives = m_drives.Entries();
  return m_driveIndex >= 0 && size_t(m_driveIndex) < drives.size() && drives[size_t(m_driveIndex)].isImage;
}

RipSource DiscModel::MakeRipSource() const {
  RipSource source{m_drive, m_framesPerRead};
  AccurateRipDiscId id;
  if (ComputeAccurateRipDiscId(m_toc, id)) {
    source.leadOut = id.leadOut;
  } else if (!m_tracks.empty()) {
    source.leadOut = 0;
    for (const TrackEntry& t : m_tracks) source.leadOut = std::max(source.leadOut, t.start + t.length);
  }
  source.readOffsetSamples = ReadOffsetInUse();
  return source;
}

TrackJob DiscModel::MakeTrackJob(int row, const RipTarget& target) const {
  TrackJob job;
  job.trackIndex = row;
  job.entry = RowEntry(row);
  const TrackMetadata& track = GetTrackInfo(row);
  job.tags.artist = track.artist.empty() ? m_artist : track.artist;
  job.tags.album = m_album;
  job.tags.title = job.entry.title;
  job.tags.trackNumber = row == kHiddenTrackRow ? 0 : row + 1;
  job.tags.hiddenTrack = row == kHiddenTrackRow;
  job.tags.trackTotal = int(m_tracks.size());
  job.tags.date = m_info.date;
  job.tags.genre = m_info.genre;
  job.tags.albumArtist = m_artist;
  job.tags.discNumber = m_info.discNumber;
  job.tags.discTotal = m_info.discNumber > 0 ? m_info.discTotal : 0;
  job.tags.isrc = track.isrc;
  if (std::find(track.isrcs.begin(), track.isrcs.end(), track.isrc) != track.isrcs.end()) job.tags.isrcs = track.isrcs;
  job.tags.label = m_info.label;
  job.tags.catalogNumber = m_info.catalogNumber;
  // The disc's catalogue number is its EAN/UPC: the barcode, when the
  // lookup gave none.
  job.tags.barcode = m_info.barcode.empty() ? m_mcn : m_info.barcode;
  job.tags.musicBrainzAlbumId = m_info.releaseId;
  job.tags.musicBrainzReleaseGroupId = m_info.releaseGroupId;
  job.tags.musicBrainzReleaseTrackId = track.releaseTrackId;
  job.tags.musicBrainzRecordingId = track.recordingId;
  if (StatusOr<MusicBrainzDiscId> disc = MusicBrainzDiscIdOf(m_toc); disc.ok()) job.tags.musicBrainzDiscId = disc->id;
  job.tags.musicBrainzArtistIds = track.artistIds;
  job.tags.musicBrainzAlbumArtistIds = m_info.albumArtistIds;
  job.tags.frontCover = m_cover;
  job.tags.id3Numbers = true;
  job.target = target;
  // A lossless file keeps the disc's samples, and with them the flag.
  const bool deemphasize =
      job.entry.PreEmphasis() && m_ripOptions.deemphasis && m_ripOptions.format != AudioFormat::Flac;
  if (deemphasize) job.audio = std::make_shared<Deemphasis>();
  job.tags.preEmphasis = job.entry.PreEmphasis() && !deemphasize;
  AccurateRipDiscId id;
  if (ComputeAccurateRipDiscId(m_toc, id)) {
    job.firstAudioTrack = id.audioRows.front() == row;
    job.lastAudioTrack = id.audioRows.back() == row;
  }
  return job;
}

Status DiscModel::FindRipPregaps() {
  if (IsImageDrive() || !m_drive.IsOpen()) return Status::Ok();
  const std::shared_ptr<CancelToken> cancel = CancelRequest();
  const Status found = FindPregaps(m_drive, m_toc, cancel.get());
  for (size_t k = 0; k < m_tracks.size() && k < m_toc.tracks.size(); ++k) m_tracks[k].pregap = m_toc.tracks[k].pregap;
  return found;
}

std::vector<TrackRipResult> DiscModel::RipPlannedTracks(RipProgress& receiver) {
  std::vector<TrackJob> jobs;
  m_ripMeters.assign(m_ripRows.size(), nullptr);
  m_ripGainLog.clear();
  m_albumGainLog.clear();
  for (size_t i = 0; i < m_ripRows.size(); ++i) {
    const int32_t row = m_ripRows[i];
    if (!IsRow(row)) continue;
    jobs.push_back(MakeTrackJob(row, m_ripTargets[i]));
    // The meter sees what the file plays: a lossless file's audio as the
    // encoder gets it (after any de-emphasis), a lossy file's as it decodes.
    if (!m_ripOptions.replayGain) continue;
    if (m_ripOptions.format == AudioFormat::Flac || m_ripOptions.image) {
      jobs.back().audio = m_ripMeters[i] = std::make_shared<LoudnessMeter>(jobs.back().audio);
    } else {
      jobs.back().decoded = m_ripMeters[i] = std::make_shared<LoudnessMeter>(nullptr, true);
    }
  }
  const std::shared_ptr<CancelToken> cancel = CancelRequest();
  std::vector<TrackRipResult> ripped = RipTracks(MakeRipSource(), jobs, m_ripOptions, receiver, *cancel);
  // A row the table does not have keeps its place with its reason.
  std::vector<TrackRipResult> results;
  auto next = ripped.begin();
  for (int32_t row : m_ripRows)
    results.push_back(IsRow(row) ? std::move(*next++) : NoSuchTrack(row));
  return results;
}

int32_t DiscModel::ReadOffsetInUse() const {
  if (m_offsetChoice) return m_offsetChoice->samples;
  return IsImageDrive() ? 0 : m_ripOptions.readOffsetSamples;
}

ReadOffsetChoice DiscModel::GetReadOffsetChoice() const {
  if (m_offsetChoice) return *m_offsetChoice;
  ReadOffsetChoice choice;
  choice.samples = ReadOffsetInUse();
  choice.source = IsImageDrive() ? ReadOffsetChoice::Source::kImage : ReadOffsetChoice::Source::kUser;
  return choice;
}

std::optional<GainValue> DiscModel::TagReplayGain(std::vector<TrackRipResult>& results,
                                                  std::vector<std::string>* notWritten) {
  if (!m_ripOptions.replayGain) return std::nullopt;
  m_ripGainLog.assign(m_ripRows.size(), "");
  // An image is made of every part that was written, whole or not; files
  // of their own share an album value only when every one is complete.
  const bool whole = results.size() == m_ripRows.size() &&
                     std::all_of(results.begin(), results.end(), [&](const TrackRipResult& r) {
                       return m_ripOptions.image ? r.fileWritten : r.Ok();
                     });
  std::optional<GainValue> album;
  if (whole) {
    std::vector<const LoudnessMeter*> meters;
    for (const auto& m : m_ripMeters) meters.push_back(m.get());
    album = AlbumGain(meters);
  }
  auto text = [](const GainValue& v) {
    char lufs[32];
    std::snprintf(lufs, sizeof lufs, "%.2f LUFS", v.lufs);
    return "gain " + GainText(v.gainDb) + ", sample peak " + PeakText(v.peak) + " (" + lufs + ")";
  };
  if (album) m_albumGainLog = text(*album);
  else if (!whole) m_albumGainLog = "none: not every track was ripped whole";
  else m_albumGainLog = "none: no loudness to measure";
  if (m_ripOptions.image) {
    // The image's tags carry the album's values; the tracks' are measured only.
    if (album) m_albumGainLog += ", in the image's tags";
    for (size_t i = 0; i < m_ripRows.size() && i < results.size(); ++i) {
      const std::optional<GainValue> track = m_ripMeters[i] ? m_ripMeters[i]->Track() : std::nullopt;
      m_ripGainLog[i] = track ? "track " + text(*track) : "track none: no loudness to measure";
    }
    return album;
  }
  for (size_t i = 0; i < m_ripRows.size() && i < results.size(); ++i) {
    if (!results[i].fileWritten || !m_ripMeters[i]) continue;
    ReplayGainTags tags;
    tags.track = m_ripMeters[i]->Track();
    tags.album = album;
    if (!tags.track && !tags.album) {
      m_ripGainLog[i] = "none: no loudness to measure";
      continue;
    }
    const std::vector<std::pair<std::string, std::string>> fields = ReplayGainFields(tags, m_ripOptions.format);
    std::vector<uint8_t> id3v2, id3v1;
    Status tagged;
    if (m_ripOptions.format == AudioFormat::Mp3) {
      TrackTags mp3 = MakeTrackJob(m_ripRows[i], m_ripTargets[i]).tags;
      mp3.mp3UserTexts = fields;
      tagged = RenderId3Tags(mp3, id3v2, id3v1);
    }
    TrackRipResult& r = results[i];
    bool replaced = false;
    if (tagged.ok())
      tagged = RewriteTags(r.path, r.fileDevice, r.fileInode, m_ripOptions.format, fields, id3v2, &replaced);
    m_ripGainLog[i] = tags.track ? "track " + text(*tags.track) : "track none: no loudness to measure";
    if (tagged.ok()) continue;
    m_ripGainLog[i] += (replaced ? "; written, but " : "; not written: ") + tagged.message();
    std::string why = "ReplayGain tags not written: ";
    if (replaced) {
      why = "ReplayGain tags written, but their file's name may not last: " + tagged.message();
    } else if (tagged.code() == StatusCode::kNotFound) {
      why += "the file was removed during the rip";
    } else if (tagged.code() == StatusCode::kAlreadyExists) {
      why += "another file took its name during the rip and was left as it was";
    } else {
      why += tagged.message();
    }
    if (tagged.code() == StatusCode::kNotFound || tagged.code() == StatusCode::kAlreadyExists) r.fileWritten = false;
    r.error = r.error.empty() ? why : r.error + "; " + why;
    if (notWritten) {
      char number[16];
      std::snprintf(number, sizeof number, "%02d", int(m_ripRows[i]) + 1);
      notWritten->push_back(std::string("track ") + number + ": " + why);
    }
  }
  return album;
}

std::vector<int32_t> DiscModel::ImageRows() const {
  std::vector<int32_t> rows;
  if (HasHiddenTrack()) rows.push_back(kHiddenTrackRow);
  for (size_t row = 0; row < m_tracks.size(); ++row)
    if (!(m_tracks[row].control & kControlData)) rows.push_back(int32_t(row));
  return rows;
}

std::string DiscModel::ImageProblem() const {
  size_t audio = 0;
  uint32_t end = 0;  // where the audio so far ends
  for (size_t row = 0; row < m_tracks.size(); ++row) {
    const TrackEntry& t = m_tracks[row];
    if (t.control & kControlData) continue;
    if (audio > 0 ? t.start != end : row != 0)
      return Tr("the disc's audio is not in one piece (a data track lies before or between its audio tracks)");
    ++audio;
    end = t.start + t.length;
  }
  if (audio == 0) return Tr("the disc has no audio tracks");
  return "";
}

ImageResult DiscModel::WriteRipImage(const std::vector<TrackRipResult>& parts, const RipTarget& target,
                                     const std::optional<GainValue>& albumGain,
                                     const std::function<void(uint64_t, uint64_t)>& progress) {
  std::vector<ImagePart> pieces;
  bool complete = true;
  for (size_t i = 0; i < m_ripRows.size(); ++i) {
    const int32_t row = m_ripRows[i];
    const TrackEntry entry = RowEntry(row);
    if (pieces.empty() && entry.start > 0) pieces.push_back(ImagePart{"", entry.start});  // silence before track 1
    if (i >= parts.size() || !parts[i].fileWritten) {
      ImageResult none;
      none.path = target.path;
      const std::string track = row == kHiddenTrackRow ? "the hidden track" : "track " + std::to_string(row + 1);
      none.error = i < parts.size() && parts[i].cancelled ? "no image was made: the rip was cancelled"
                                                         : "no image was made: " + track + " could not be ripped";
      return none;
    }
    complete = complete && parts[i].Ok();
    pieces.push_back(ImagePart{parts[i].path, entry.length});
  }
  // The album's tags: the first audio track's, without what is the track's own.
  const std::vector<int32_t> rows = ImageRows();
  const auto first = std::find_if(rows.begin(), rows.end(), [](int32_t row) { return row != kHiddenTrackRow; });
  TrackTags tags = MakeTrackJob(first == rows.end() ? 0 : *first, target).tags;
  tags.artist = m_artist;
  tags.title = m_album;
  tags.trackNumber = 0;
  tags.trackTotal = 0;
  tags.isrc.clear();
  tags.musicBrainzReleaseTrackId.clear();
  tags.musicBrainzRecordingId.clear();
  tags.musicBrainzArtistIds = tags.musicBrainzAlbumArtistIds;
  tags.preEmphasis = false;  // the cue sheet flags each track
  if (albumGain) {
    ReplayGainTags gain;
    gain.track = gain.album = albumGain;
    tags.moreComments = ReplayGainFields(gain, AudioFormat::Flac);
  }
  const std::shared_ptr<CancelToken> cancel = CancelRequest();
  return WriteDiscImage(pieces, tags, m_ripOptions.flacLevel, target, complete, *cancel, progress);
}

}  // namespace sonavel
