// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <cstring>
#include <filesystem>
#include <utility>

#include "model/PlannedRip.h"
#include "model/RipSummary.h"
#include "model/RipVerify.h"
#include "platform/File.h"
#include "platform/Frames.h"
#include "platform/System.h"
#include "platform/Version.h"

namespace sonavel {

namespace {

// Keeps only the part after the last '/', so "/music/a/01.flac" gives "01.flac"; a path without a
// slash comes back whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A code of our own past errno's range: the path is not a regular file.
constexpr int kNotRegular = -1;

// Turns an errno value, or kNotRegular, into the failure AppendRipLog reports. ELOOP comes from
// O_NOFOLLOW meeting a symbolic link.
Status SystemError(const std::string& path, int code) {
  std::string text = code == ELOOP         ? "it is a symbolic link"
                     : code == kNotRegular ? "not a regular file"
                                           : std::strerror(code);
  // kNotRegular is no errno value, so it is mapped to kInvalidArgument itself rather than passed
  // to ErrnoStatus.
  const StatusCode kind = code == kNotRegular ? StatusCode::kInvalidArgument : ErrnoStatus(code).code();
  return {kind, "Cannot write the rip log " + path + ": " + text};
}

}  // namespace

std::string IsoUtcDate(std::time_t time) {
  std::tm parts{};
  char text[32];
  // Falls back to "unknown" when the time cannot be split into UTC parts, or when strftime reports
  // a result that did not fit the 32-byte buffer (it returns 0 then).
  if (!gmtime_r(&time, &parts) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "unknown";
  return text;
}

std::string FormatDescription(const RipOptions& options) {
  switch (options.format) {
    case AudioFormat::Mp3:
      // mp3Value means a VBR quality or a bitrate, depending on mp3Vbr: 2 with VBR gives "mp3
      // variable bitrate, quality v2", and 320 without gives "mp3 320 kbit/s".
      return options.mp3Vbr ? "mp3 variable bitrate, quality v" + std::to_string(options.mp3Value)
                            : "mp3 " + std::to_string(options.mp3Value) + " kbit/s";
    case AudioFormat::Flac:
      if (options.image) return "flac level " + std::to_string(options.flacLevel) + ", one image of the whole disc";
      return "flac level " + std::to_string(options.flacLevel);
    case AudioFormat::Opus: return "opus " + std::to_string(options.opusKbps) + " kbit/s";
  }
  // Reached only for a format value outside the three cases above, which then is described by its
  // name alone.
  return std::string(FormatName(options.format));
}

namespace {

// "2 accurate after one read, 1 copy verified, 1 suspicious": the tracks of
// each kind of read; empty when none was read securely.
std::string ReadSummary(const std::vector<RipLogTrack>& tracks) {
  // The order of this table is the order of the parts in the summary; "not proven" (proof kNone)
  // is added after all of them.
  static constexpr std::pair<ReadProof, const char*> kKinds[] = {
      {ReadProof::kAccurate, "accurate after one read"}, {ReadProof::kVerified, "copy verified"},
      {ReadProof::kCorrected, "corrected"},              {ReadProof::kSuspicious, "suspicious"},
      {ReadProof::kUnreadable, "with unreadable sectors"}};
  bool any = false;
  size_t unproven = 0;
  std::string out;
  for (const RipLogTrack& t : tracks) {
    // Only tracks read securely take part. Burst reads are neither counted nor make the summary
    // non-empty.
    any = any || t.result.secure.secure;
    if (t.result.secure.secure && t.result.secure.proof == ReadProof::kNone) ++unproven;
  }
  if (!any) return {};
  // One count per listed kind. Secure tracks {accurate, accurate, verified, kNone} give "2
  // accurate after one read, 1 copy verified, 1 not proven", and kinds with no track are left out.
  for (const auto& [kind, name] : kKinds) {
    const size_t n = size_t(std::count_if(tracks.begin(), tracks.end(), [&, k = kind](const RipLogTrack& t) {
      return t.result.secure.secure && t.result.secure.proof == k;
    }));
    if (n) out += (out.empty() ? "" : ", ") + std::to_string(n) + " " + name;
  }
  if (unproven) out += (out.empty() ? "" : ", ") + std::to_string(unproven) + " not proven";
  return out;
}

}  // namespace

// A table that yields no disc id can match no entry, so it counts as not logged rather than
// matching an entry whose id line is empty.
bool RipLogHasDisc(const std::string& folder, const Toc& toc) {
  const std::string id = RipLogDiscId(toc);
  if (id.empty()) return false;
  const std::vector<std::string> ids = RipLogDiscIds(folder + "/" + kRipLogName);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An unreadable or empty folder holds nothing to protect. Any entry at all counts as files, so a
// folder holding only a log that never names this disc also gives true.
bool FolderHoldsAnotherDisc(const std::string& folder, const Toc& toc) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec || it == std::filesystem::directory_iterator()) return false;
  return !RipLogHasDisc(folder, toc);
}

std::string FormatRipLog(const RipLogEntry& entry) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  // Pads "  Name:" with spaces to 18 columns, so every value starts in the same column. The resize
  // would also cut a label longer than that, so a name must stay within 15 characters.
  auto field = [&line](const char* name, const std::string& value) {
    std::string text = std::string("  ") + name + ":";
    text.resize(18, ' ');
    line(text + value);
  };

  line(Printable(entry.program) + " " + Printable(entry.version) + " rip log");
  field("Date", IsoUtcDate(entry.date));
  field("Drive", Printable(entry.drive));
  // A source means the offset comes with its sign and where it was found. Without one it is a
  // plain count with the noun agreeing: 6 gives "6 samples", -1 gives "-1 sample".
  if (!entry.readOffsetSource.empty())
    field("Read offset", SignedOffsetText(entry.readOffset) + " (" + entry.readOffsetSource + ")");
  else
    field("Read offset", std::to_string(entry.readOffset) + (entry.readOffset == 1 || entry.readOffset == -1
                                                                  ? " sample"
                                                                  : " samples"));
  if (entry.readOffsetUnknown) line(std::string("  ") + kUnknownReadOffsetNotice);
  field("Format", Printable(entry.format));
  if (!entry.readMode.empty()) field("Read mode", entry.readMode);
  if (!entry.cacheDefeat.empty()) field("Cache defeat", entry.cacheDefeat);
  if (!entry.accurateRip.empty()) field("AccurateRip db", Printable(entry.accurateRip));
  // This line must keep the form "  AccurateRip id: <id>" at the start of a line, because
  // RipLogDiscIds finds earlier entries of a disc by exactly that label.
  if (const std::string id = RipLogDiscId(entry.toc); !id.empty()) field(kDiscIdField, id);

  line("");
  line("Table of contents");
  line("     Track     Start    Length  First frame  Frames  Type");
  const Toc& toc = entry.toc;
  if (!toc.Empty()) {
    for (size_t k = 0; k < toc.tracks.size(); ++k) {
      const uint32_t start = toc.tracks[k].start;
      const uint32_t next = toc.NextStart(k);
      // The length stays 0 rather than wrapping round when the next start is not after this one.
      const uint32_t length = next > start ? next - start : 0;
      const TocTrack& track = toc.tracks[k];
      std::string type = track.IsData() ? "data" : "audio";
      if (track.PreEmphasis()) type += ", pre-emphasis";
      if (track.pregap) type += ", pregap from frame " + std::to_string(*track.pregap);
      char row[160];
      // Row columns: number, start and length as MSF, then the same two values in frames. snprintf
      // cuts a row that would pass 159 characters.
      std::snprintf(row, sizeof row, "  %8d  %s  %s  %11u  %6u  %s", track.number, MsfText(start).c_str(),
                    MsfText(length).c_str(), start, length, type.c_str());
      line(row);
    }
    const uint32_t leadOut = toc.leadOut;
    char row[96];
    // The lead-out gets the same columns as a track, with its length column left blank.
    std::snprintf(row, sizeof row, "  %8s  %s  %8s  %11u", "lead-out", MsfText(leadOut).c_str(), "", leadOut);
    line(row);
  } else {
    line("  (none read)");
  }

  std::vector<int> numbers;
  std::vector<AccurateRipTrackResult> verdicts;
  // The numbers and verdicts are gathered in entry order, so AccurateRipSummary sees each track's
  // number beside its own verdict.
  for (const RipLogTrack& track : entry.tracks) {
    const TrackVerdictFields fields = VerdictFields(track.number, track.result, track.verdict);
    line("");
    line("Track " + std::to_string(track.number));
    field("File", Printable(BaseName(track.result.path)));
    field("CRC32", fields.crc32.empty() ? "-" : fields.crc32);
    field("AccurateRip", fields.accurateRipV1.empty() ? "-"
                                                      : "v1 " + fields.accurateRipV1 + ", v2 " + fields.accurateRipV2);
    field("Result", Printable(fields.verdict));
    const SecureTrackReport& read = track.result.secure;
    if (read.secure) {
      field("Read", Printable(read.summary.empty() ? "not proven" : read.summary));
      // Only a track read twice has both a test and a copy CRC to show.
      if (read.passes == 2) {
        field("Test CRC32", ChecksumHex(read.testCrc));
        field("Copy CRC32", ChecksumHex(read.copyCrc));
      }
    } else if (read.passes > 0) {
      field("Read", "once (burst mode)");
    }
    if (!track.replayGain.empty()) field("ReplayGain", Printable(track.replayGain));
    const std::string problems = IncompleteReason(track.result);
    field("Problems", problems.empty() ? "none" : Printable(problems));
    numbers.push_back(track.number);
    verdicts.push_back(track.verdict);
  }

  if (!entry.albumReplayGain.empty()) {
    line("");
    line("Album ReplayGain: " + Printable(entry.albumReplayGain));
  }
  line("");
  line("Summary: " + AccurateRipSummary(numbers, verdicts));
  // The Reads line appears only when at least one track was read securely.
  if (std::string reads = ReadSummary(entry.tracks); !reads.empty()) line("Reads: " + reads);
  line("");
  return out;
}

std::string RipLogPath(const std::vector<TrackRipResult>& results) {
  if (results.empty()) return {};
  const std::string& path = results.front().path;
  const size_t slash = path.rfind('/');
  // "/music/a/01.flac" gives "/music/a/Sonavel.log". A result path without a slash gives the bare
  // name, which is relative to the current directory.
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kRipLogName;
}

std::string RipLogDiscId(const Toc& toc) {
  AccurateRipDiscId disc;
  if (!ComputeAccurateRipDiscId(toc, disc)) return {};
  char id[48];
  // The disc id is the audio track count padded to three digits, then the two AccurateRip ids and
  // the CDDB id, each as eight hex digits.
  std::snprintf(id, sizeof id, "%03zu-%08x-%08x-%08x", disc.AudioTrackCount(), disc.id1, disc.id2, disc.cddbId);
  return id;
}

std::vector<std::string> RipLogDiscIds(const std::string& path) {
  std::vector<std::string> ids;
  // A log that is missing, unreadable, not a regular file or too large gives no ids, so callers
  // treat the disc as not logged.
  StatusOr<std::string> read = sys::ReadRegularFile(path, kMaxLogBytesRead);
  if (!read.ok()) return ids;
  const std::string& text = *read;
  const std::string label = std::string("  ") + kDiscIdField + ":";
  for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1)) {
    // Only a label at the start of a line counts; the same text inside a value or a title is
    // skipped.
    if (at > 0 && text[at - 1] != '\n') continue;
    const size_t from = text.find_first_not_of(' ', at + label.size());
    const size_t end = text.find('\n', at);
    // Skips a label with nothing after it on its own line; otherwise the next line's text would be
    // taken as the id.
    if (from == std::string::npos || (end != std::string::npos && from >= end)) continue;
    std::string id = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    // Keeps the first place of each id and drops repeats, so a disc ripped twice into one folder
    // is listed once.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  return ids;
}

Status AppendRipLog(const std::string& path, const std::string& text) {
  // O_NONBLOCK: a FIFO without a reader must not hold the rip's end forever
  // (it fails with ENXIO instead); a regular file ignores it.
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  bool created = true;
  // O_EXCL tells a new file from an existing one, which decides below whether the folder must be
  // synced. An existing file is reopened without O_CREAT.
  UniqueFd fd(open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644));
  if (!fd.Valid() && errno == EEXIST) {
    created = false;
    fd.Reset(open(path.c_str(), kFlags));
  }
  // With O_NONBLOCK, opening a FIFO that has no reader fails with ENXIO, which is reported as "not
  // a regular file".
  if (!fd.Valid()) return SystemError(path, errno == ENXIO ? kNotRegular : errno);
  // Whatever the name turned out to be, only a regular file takes the entry.
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return SystemError(path, S_ISREG(st.st_mode) || st.st_mode == 0 ? errno : kNotRegular);
  Status written = WriteAll(fd.Get(), text.data(), text.size());
  // fsync makes the appended entry durable before success is reported. Close runs only after that
  // and can report a late write error of its own.
  if (written.ok() && fsync(fd.Get()) != 0) written = ErrnoStatus(errno);
  if (written.ok()) written = fd.Close();
  // The new name must survive a crash too.
  if (written.ok() && created) written = SyncFolder(FolderOf(path));
  // Every failure after opening carries the same "Cannot write the rip log" prefix as the failures
  // of opening.
  if (!written.ok()) return Status(written.code(), "Cannot write the rip log " + path + ": " + written.message());
  return Status::Ok();
}

RipLogEntry MakeRipLogEntry(const PlannedRip& rip, const std::vector<TrackRipResult>& results,
                            const std::vector<AccurateRipTrackResult>& verdicts, std::time_t date) {
  const DriveDisc& disc = rip.State().disc;
  const std::vector<int32_t>& rows = rip.Rows();
  const int readOffset = rip.ReadOffsetInUse();
  RipLogEntry entry;
  entry.version = kVersion;
  entry.date = date;
  entry.readOffset = readOffset;
  const ReadOffsetChoice choice = rip.GetReadOffsetChoice();
  // Where the offset came from is only told when the remembered choice is the offset actually in
  // use; otherwise the log shows a bare sample count.
  if (choice.samples == readOffset) {
    const std::string text = choice.Text();
    // Drops everything up to and including the first '(' and the last character, so a text ending
    // in "(…)" leaves only what the parentheses hold.
    entry.readOffsetSource = text.substr(text.find('(') + 1, text.size() - text.find('(') - 2);
    entry.readOffsetUnknown = !choice.Known();
  }
  entry.format = FormatDescription(rip.Options());
  // Every read mode other than kSecure is logged as "burst".
  entry.readMode = rip.Options().secure.mode == ReadMode::kSecure ? "secure" : "burst";
  entry.toc = disc.GetToc();

  const int index = disc.GetDriveIndex();
  const std::vector<DriveEntry>& drives = disc.GetDrives().Entries();
  // A negative or out-of-range drive index, such as when no drive is selected, is logged as "none"
  // instead of being read out of bounds.
  if (index >= 0 && size_t(index) < drives.size()) {
    const DriveEntry& drive = drives[size_t(index)];
    entry.drive = drive.vendor + " " + drive.product;
    if (drive.isImage) entry.drive += " (" + drive.source + ")";
  } else {
    entry.drive = "none";
  }

  // The first non-empty cache defeat note among the results stands for the whole rip.
  for (const TrackRipResult& r : results)
    if (entry.cacheDefeat.empty()) entry.cacheDefeat = r.secure.cacheDefeat;
  // Rows and results pair up by index, up to the shorter of the two. Missing verdicts and
  // ReplayGain texts only leave defaults.
  for (size_t i = 0; i < rows.size() && i < results.size(); ++i) {
    RipLogTrack track;
    // The hidden-track row is logged as track 0. Other rows count from the disc's first track:
    // firstTrack 1 and row 2 give track 3.
    track.number = rows[i] == kHiddenTrackRow ? 0 : disc.GetToc().firstTrack + rows[i];
    track.result = results[i];
    track.verdict = i < verdicts.size() ? verdicts[i] : AccurateRipTrackResult::NotChecked("not verified");
    if (i < rip.ReplayGainLog().size()) track.replayGain = rip.ReplayGainLog()[i];
    entry.tracks.push_back(std::move(track));
  }
  entry.albumReplayGain = rip.AlbumReplayGainLog();
  return entry;
}

}  // namespace sonavel
