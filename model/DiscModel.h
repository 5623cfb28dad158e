// SPDX-License-Identifier: GPL-3.0-or-later
// Everything the program knows about the disc in the selected drive, the
// rip of its planned tracks and the application of a lookup. No window and no
// GUI toolkit: the window program's document owns one and forwards to it, the
// command line and the tests use one directly. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "platform/ThreadSafety.h"
#include "rip/files/DiscImage.h"
#include "rip/DiscRipper.h"
#include "rip/encode/ReplayGain.h"
#include "rip/RipProgress.h"
#include "cdaccess/Toc.h"
#include "model/ReadOffset.h"
#include "model/MetadataLookup.h"

namespace sonavel {

class LoudnessMeter;

// What changed, as the numbers of the document's update hints.
enum DocHint : int {
  HintArtist = 5000,      // m_artist already holds the new text
  HintAlbum = 5001,       // m_album already holds the new text
  HintTrackTitle = 5002,  // the track index travels with the hint
  HintDisc = 5003,        // drive (re)opened, m_tracks rebuilt, artist and album hints sent
  HintCover = 5004,       // the front cover changed (it may be gone)
  HintInfo = 5005,        // the disc's other texts (date, label, ...) changed
};

// Hears of every change that the hints describe, on the thread that made it
// (the user interface thread in the window program), after the change.
class DiscObserver {
 public:
  virtual ~DiscObserver() = default;
  // `track` is the track index for HintTrackTitle, 0 otherwise.
  virtual void OnDiscChange(DocHint hint, long track) = 0;
};

// How the model tells the user of a failure without knowing about windows.
// The window program installs one that shows message boxes and the command
// line one that prints; without one the model shows nothing (the last
// message stays in DiscModel::LastNotice()).
class UserNotice {
 public:
  virtual ~UserNotice() = default;
  // A modal message with an OK button and the exclamation icon, captioned "Sonavel".
  virtual void Warn(const std::string& text) = 0;
};

class DiscModel {
 public:
  static constexpr int kDriveLetters = 26;  // 'a' to 'z'

  // Takes the drive table and the letters of the current CD system. Opens
  // no drive: the first SelectDrive comes from the caller.
  DiscModel();
  // Closes the open drive, if any. Tells the observer nothing.
  ~DiscModel();
  DiscModel(const DiscModel&) = delete;
  DiscModel& operator=(const DiscModel&) = delete;

  // The one observer, or null for none. Not owned.
  void SetObserver(DiscObserver* observer) { m_observer = observer; }

  const std::vector<TrackEntry>& GetTracks() const { return m_tracks; }
  // Whether the table leaves room for a hidden track (kHiddenTrackRow):
  // track 1 is audio and its INDEX 01 is after frame 0. Says nothing of the
  // audio there.
  bool HasHiddenTrack() const;
  // Whether frames 0 up to track 1's INDEX 01 hold anything but digital
  // silence, read from the drive now (seconds of audio: call it when a rip
  // starts, never when the disc is read). false without room for a hidden
  // track; true when a read fails, so that the rip reports the failure.
  bool HiddenTrackHasAudio() const;
  // Row `row` of the table, the hidden track (frames 0 up to track 1's
  // start, titled kHiddenTrackTitle) for kHiddenTrackRow when there is room
  // for one, otherwise an empty entry.
  TrackEntry RowEntry(int32_t row) const;
  // Whether `row` is a row of the table or the hidden track.
  bool IsRow(int32_t row) const;
  const std::string& GetArtist() const { return m_artist; }
  const std::string& GetAlbum() const { return m_album; }
  // The drives found at construction; position i has letter 'd' + i.
  const DriveTable& GetDrives() const { return m_drives; }
  // kDriveLetters letters of the drives in the order found; zero past the last one.
  const char* GetDriveLetters() const { return m_driveLetters; }
  // The letter of the selected drive, or 0 when there is none.
  char GetDriveLetter() const;
  // Index into GetDrives() of the selected drive, -1 before the first SelectDrive.
  int32_t GetDriveIndex() const { return m_driveIndex; }
  // The open drive; not open when the selected drive could not be opened.
  const CdDrive& GetDrive() const { return m_drive; }
  bool IsDriveOpen() const { return m_drive.IsOpen(); }
  // The table of contents of the last read; empty when it failed.
  const Toc& GetToc() const { return m_toc; }
  // What the last read of the table of contents found wrong with it, one
  // line each ("sonavel: track N: ..."), for the front end to show; empty for
  // a sound table or a failed read. The model prints nothing itself.
  const std::vector<std::string>& GetTocWarnings() const { return m_tocWarnings; }
  // Whether the selected drive is a disc image rather than a real drive.
  bool IsImageDrive() const;
  // The read offset the planned rip applies: the chosen one once
  // SetReadOffsetChoice was called, otherwise the options' offset for a
  // drive and 0 for a disc image.
  int32_t ReadOffsetInUse() const;
  // The offset the next rip reads with and where it came from
  // (ChooseDriveReadOffset); until it is set, the options' offset counts
  // as set by the user.
  void SetReadOffsetChoice(const ReadOffsetChoice& choice) { m_offsetChoice = choice; }
  ReadOffsetChoice GetReadOffsetChoice() const;
  int32_t GetFramesPerRead() const { return m_framesPerRead; }

  void SetArtist(const std::string& text, bool notify);
  void SetAlbum(const std::string& text, bool notify);
  // Always sends HintTrackTitle, even for an unchanged title. REQUIRES: the
  // index is inside m_tracks (out-of-range indexes are ignored).
  void SetTrackTitle(int track, const std::string& text);
  // The track's own artist; empty: the disc's. Sends HintTrackTitle.
  void SetTrackArtist(int track, const std::string& text);

  // Everything a lookup (or the disc's CD-TEXT) gave beyond artist, album
  // and titles: date, genre, label, catalogue number, barcode, disc number
  // and total, MusicBrainz ids; album and albumArtist in it are not used
  // (GetArtist and GetAlbum are). Emptied by every read of the disc.
  const DiscMetadata& GetInfo() const { return m_info; }
  // Replaces the texts of GetInfo (the window's edits). Sends HintInfo
  // when asked to notify.
  void SetInfo(const DiscMetadata& info, bool notify = true);
  // Row `track`'s artist, ISRC and ids; an empty one past the table. The
  // hidden track's (kHiddenTrackRow) are the lookup's pregap track's.
  const TrackMetadata& GetTrackInfo(int track) const;
  // The disc's media catalogue number (its barcode), read from a disc image
  // with the table of contents, from a drive by ReadDriveCodes; empty when
  // it has none.
  const std::string& GetCatalog() const { return m_mcn; }
  // The front cover, a JPEG or PNG file's bytes; empty when there is none.
  const std::vector<uint8_t>& GetCover() const { return m_cover; }
  void SetCover(std::vector<uint8_t> image);
  // A real drive's catalogue number and the ISRCs of `rows` that have none
  // yet, read from the disc (seconds per track, so only for a rip, on its
  // thread; an image gave them with the table of contents). Sends nothing.
  void ReadDriveCodes(const std::vector<int32_t>& rows);
  // "matched by track lengths" when the names came from such a match, else empty.
  std::string MatchNote() const;

  // Applies one release of a lookup: artist (the album artist), album,
  // each track's title and artist with their ids and ISRCs, and the rest
  // of GetInfo. Tracks the release does not have keep their names. Drops
  // the cover (it belongs to the release before). User interface thread.
  void ApplyMetadata(const DiscMetadata& release);
  // Applies release `chosen` of `result`, or shows its failure through the
  // user notice and changes nothing (a CDDB match whose entry could not be
  // read still gives its artist and album). A
  // cancelled lookup changes nothing and shows nothing.
  void ApplyMetadataLookup(const MetadataLookupResult& result, size_t chosen = 0);

  // Does nothing for the index already selected; otherwise closes the old
  // drive, opens the new one, reads its table of contents and sends
  // HintArtist, HintAlbum, HintDisc in that order.
  void SelectDrive(int index);
  // Closes the selected drive, opens it again and reads the table of
  // contents as the disc is now (an open drive keeps the table it read
  // first), then sends HintArtist, HintAlbum, HintDisc. For Refresh and for a
  // choice of the drive already selected.
  void ReopenDrive();
  // Opens the selected drive in place of the one open; false when it cannot
  // be opened (no such drive, or the system refuses it).
  bool OpenDrive();
  // Re-reads the table of contents: default titles, "Unknown Artist" and
  // "Unknown Album" with their hints, whether the read succeeded or not.
  void ReadToc();

  void SetSelectedTracks(const std::vector<int32_t>& tracks) { m_selectedTracks = tracks; }
  const std::vector<int32_t>& GetSelectedTracks() const { return m_selectedTracks; }

  // The files a rip of `rows` (ascending row indexes) would make in `format`:
  // distinct paths below Music/<artist>/<album>, none replacing anything
  // (see PlanRip). Which exist already: ExistingTargets; "keep both": KeepBoth.
  std::vector<RipTarget> PlanRipTargets(const std::vector<int32_t>& rows, AudioFormat format) const;
  // What the next rip makes: targets[i] is where rows[i] goes, in
  // options.format. Replaces any earlier plan. User interface thread, before
  // the rip starts. Every rip reads with options.readOffsetSamples from a
  // real drive and with 0 from a disc image.
  void SetRipPlan(const std::vector<int32_t>& rows, std::vector<RipTarget> targets, const RipOptions& options);
  const RipOptions& GetRipOptions() const { return m_ripOptions; }

  // Rips every planned row with RipTracks (options.jobs encoders at once),
  // with the read offset of the plan's options, the disc's lead-out, and the
  // checksum skips of the disc's first and last audio tracks; one result per
  // planned row, in plan order. Runs on the rip's thread; reads the model
  // without locks, which holds because nothing else changes it while a rip
  // runs. RipDisc is the whole use case around it.
  std::vector<TrackRipResult> RipPlannedTracks(RipProgress& receiver);
  // Before a rip of a real drive: the pregaps its table of contents leaves
  // out, from the Q sub-channel (FindPregaps), into GetToc() and the track
  // rows. A disc image's came with its table. The rip's thread, as
  // RipPlannedTracks; the failure of FindPregaps, whose tracks stay without.
  Status FindRipPregaps();
  // After RipPlannedTracks gave `results` (one per planned row), with the
  // plan's options.replayGain: tags every file the rip wrote with its
  // track's ReplayGain and, when every planned track is complete, the
  // album's, each file rewritten whole beside itself and renamed over
  // (RewriteTags), only while it is the file the rip wrote. A file that
  // cannot be rewritten keeps what it had, and its result says so: its error
  // ("ReplayGain tags not written: ...", or "ReplayGain tags written, but
  // their file's name may not last: ..." when the folder's sync failed)
  // makes it not ok, and a file gone or
  // replaced by another during the rip is no file of this rip
  // (fileWritten false). Each such track adds a line "track NN: <error>"
  // to `notWritten` when given. The rip's thread. ReplayGainLog() then says
  // what each row got. An image's parts (options.image) are not tagged: the
  // album's values, measured when every part was written, are returned for
  // the image.
  std::optional<GainValue> TagReplayGain(std::vector<TrackRipResult>& results,
                                         std::vector<std::string>* notWritten = nullptr);
  // The rows of a whole-disc image: the hidden track when the disc has one,
  // then every audio track.
  std::vector<int32_t> ImageRows() const;
  // Why the disc's audio cannot be one image, or "" when it can: a data
  // track before or between its audio tracks, or no audio at all.
  std::string ImageProblem() const;
  // After RipPlannedTracks ripped the plan's rows (options.image: parts of
  // raw samples) into `parts`: encodes the image at `target` from frame 0
  // to the end of the last audio track (WriteDiscImage), the frames before
  // track 1 as silence when the hidden track is not among the rows (its
  // audio is digital silence), tagged with the album's texts and
  // `albumGain` (TagReplayGain's) as both the track's and the album's.
  // Every part must be written; otherwise nothing is made and the result says
  // which track kept the image from being made. `progress` (may be empty) as
  // WriteDiscImage's; the model's cancel request stops it. The rip's thread.
  ImageResult WriteRipImage(const std::vector<TrackRipResult>& parts, const RipTarget& target,
                            const std::optional<GainValue>& albumGain,
                            const std::function<void(uint64_t, uint64_t)>& progress);

  // Per planned row, the log's text of its ReplayGain ("" for none), and
  // the album's; empty before TagReplayGain or with it off.
  const std::vector<std::string>& ReplayGainLog() const { return m_ripGainLog; }
  const std::string& AlbumReplayGainLog() const { return m_albumGainLog; }

  // The notice used by ApplyMetadataLookup; null restores the default, which shows
  // nothing. Not owned.
  void SetUserNotice(UserNotice* notice);
  UserNotice* GetUserNotice() const { return m_notice; }
  // The last message given to the notice, shown or not; empty before one.
  const std::string& LastNotice() const { return m_lastNotice; }

  // The only state shared between threads while a rip runs: the rip's
  // cancel request. RequestCancel from any thread; ClearCancel puts a new
  // request in place for the next rip (Prepare's thread, no rip running).
  void RequestCancel() EXCLUDES(m_cancelMutex);
  void ClearCancel() EXCLUDES(m_cancelMutex);
  bool IsCancelRequested() const EXCLUDES(m_cancelMutex);
  // The request in place, which the rip's thread watches.
  std::shared_ptr<CancelToken> CancelRequest() const EXCLUDES(m_cancelMutex);

 private:
  // Tests that need a track table no disc can have reach it through this.
  friend class DiscModelTestPeer;

  void Notify(DocHint hint, long track = 0);
  // Where rips read from: the open drive, the lead-out, the read offset.
  RipSource MakeRipSource() const;
  // Row `row` of the track table as a rip's track, going to `target`.
  TrackJob MakeTrackJob(int row, const RipTarget& target) const;

  // Declaration order is the document's field order.
  char m_driveLetters[kDriveLetters];
  std::vector<TrackEntry> m_tracks;
  std::vector<TrackMetadata> m_trackInfo;  // beside m_tracks, as long
  DiscMetadata m_info;
  std::string m_mcn;
  std::vector<uint8_t> m_cover;
  std::string m_artist;
  std::string m_album;
  int32_t m_framesPerRead;
  DriveTable m_drives;
  CdDrive m_drive;
  std::vector<int32_t> m_selectedTracks;
  Toc m_toc;
  std::vector<std::string> m_tocWarnings;
  int32_t m_driveIndex;
  mutable Mutex m_cancelMutex;
  std::shared_ptr<CancelToken> m_cancel GUARDED_BY(m_cancelMutex);

  std::shared_ptr<CdSystem> m_cd;  // never null
  UserNotice* m_notice;
  std::string m_lastNotice;
  // The next rip: rows, their targets and how the files are made.
  std::vector<int32_t> m_ripRows;
  std::vector<RipTarget> m_ripTargets;
  RipOptions m_ripOptions;
  // The loudness of each planned row, as it was encoded; null where none.
  std::vector<std::shared_ptr<LoudnessMeter>> m_ripMeters;
  std::vector<std::string> m_ripGainLog;
  std::string m_albumGainLog;
  DiscObserver* m_observer = nullptr;
  std::optional<ReadOffsetChoice> m_offsetChoice;
};

}  // namespace sonavel
