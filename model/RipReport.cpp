// SPDX-License-Identifier: GPL-3.0-or-later
// Verdicts, summary and the rip log of a finished rip.
#include "model/RipReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "model/DiscModel.h"
#include "platform/Settings.h"
#include "platform/Version.h"

namespace sonavel {


namespace {

// Control characters (and DEL) as "?", so that no text from a disc, a tag or
// a path can break a line of the log.
std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (uint8_t(c) < 0x20 || uint8_t(c) == 0x7F) c = '?';
  return out;
}

// "mm:ss:ff" of a frame count.
std::string MsfText(uint32_t frames) {
  const Msf msf = FramesToMsf(frames);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", msf.minute, msf.second, msf.frame);
  return text;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "3, 7" or "1-4, 9": ascending numbers with runs of three or more joined.
std::string NumberList(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  std::string out;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    if (j >= i + 2) {
      out += std::to_string(numbers[i]) + "-" + std::to_string(numbers[j]);
    } else {
      for (size_t k = i; k <= j; ++k) out += (k > i ? ", " : "") + std::to_string(numbers[k]);
    }
    i = j + 1;
  }
  return out;
}

std::string SystemError(const std::string& path, int code) {
  std::string text = code == ELOOP ? "it is a symbolic link" : std::strerror(code);
  return "Cannot write the rip log " + path + ": " + text;
}

}  // namespace

std::string UncheckedReason(const TrackRipResult& result) {
  if (result.cancelled || !result.gaps.empty() || result.unreadBlocks > 0) {
    // Only the read's own problems: a file error is no reason to doubt the audio.
    TrackRipResult read;
    read.cancelled = result.cancelled;
    read.stoppedAt = result.stoppedAt;
    read.gaps = result.gaps;
    read.unreadBlocks = result.unreadBlocks;
    std::string reason = IncompleteReason(read);
    if (!reason.empty()) return reason;
  }
  if (!result.checksums.complete) return "the track was not read whole";
  return {};
}

std::vector<AccurateRipTrackResult> VerifyRippedTracks(const Toc& toc, const std::vector<int32_t>& rows,
                                                       const std::vector<TrackRipResult>& results,
                                                       const AccurateRipServer& server,
                                                       const AccurateRipLookupLimits& limits) {
  std::vector<AccurateRipTrackResult> verdicts(rows.size());
  AccurateRipDiscId disc;
  if (!ComputeAccurateRipDiscId(toc, disc)) {
    for (auto& verdict : verdicts)
      verdict = AccurateRipTrackResult::NotChecked("the table of contents gives no disc identifier");
    return verdicts;
  }

  std::vector<size_t> positions(rows.size(), SIZE_MAX);  // SIZE_MAX: not to be compared
  bool any = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto audio = std::find(disc.audioRows.begin(), disc.audioRows.end(), rows[i]);
    if (audio == disc.audioRows.end()) {
      verdicts[i] = AccurateRipTrackResult::NotChecked("not an audio track");
    } else if (i >= results.size()) {
      verdicts[i] = AccurateRipTrackResult::NotChecked("the track was not ripped");
    } else if (std::string reason = UncheckedReason(results[i]); !reason.empty()) {
      verdicts[i] = AccurateRipTrackResult::NotChecked(std::move(reason));
    } else {
      positions[i] = size_t(audio - disc.audioRows.begin());
      any = true;
    }
  }
  if (!any) return verdicts;

  const AccurateRipLookup lookup = LookUpAccurateRip(server, disc, limits);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (positions[i] == SIZE_MAX) continue;
    const TrackChecksums& sums = results[i].checksums;
    verdicts[i] = CheckAccurateRipTrack(lookup, positions[i], sums.accurateRipV1, sums.accurateRipV2);
  }
  return verdicts;
}

std::string AccurateRipSummary(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts) {
  const size_t count = std::min(numbers.size(), verdicts.size());
  if (count == 0) return "no track was ripped";
  std::vector<int> notAccurate, notInDatabase;
  std::vector<std::pair<std::string, std::vector<int>>> notChecked;  // by reason, in order of appearance
  size_t accurate = 0;
  for (size_t i = 0; i < count; ++i) {
    const AccurateRipTrackResult& v = verdicts[i];
    switch (v.kind) {
      case AccurateRipTrackResult::kAccurate: ++accurate; break;
      case AccurateRipTrackResult::kNotAccurate: notAccurate.push_back(numbers[i]); break;
      case AccurateRipTrackResult::kNotInDatabase: notInDatabase.push_back(numbers[i]); break;
      case AccurateRipTrackResult::kNotChecked: {
        auto same = std::find_if(notChecked.begin(), notChecked.end(), [&](const auto& g) { return g.first == v.reason; });
        if (same == notChecked.end()) notChecked.push_back({v.reason, {numbers[i]}});
        else same->second.push_back(numbers[i]);
        break;
      }
    }
  }
  std::string text = std::to_string(accurate) + " of " + std::to_string(count) +
                     (count == 1 ? " track accurate" : " tracks accurate");
  if (!notAccurate.empty()) text += "; not accurate: " + NumberList(notAccurate);
  if (!notInDatabase.empty()) text += "; not in database: " + NumberList(notInDatabase);
  for (const auto& [reason, tracks] : notChecked)
    text += "; not checked (" + Printable(reason) + "): " + NumberList(tracks);
  return text;
}

std::string ChecksumHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

TrackVerdictFields VerdictFields(int number, const TrackRipResult& result, const AccurateRipTrackResult& verdict) {
  TrackVerdictFields fields;
  fields.number = number;
  if (result.checksums.complete) {
    fields.crc32 = ChecksumHex(result.checksums.crc32);
    fields.accurateRipV1 = ChecksumHex(result.checksums.accurateRipV1);
    fields.accurateRipV2 = ChecksumHex(result.checksums.accurateRipV2);
  }
  fields.verdict = verdict.Text();
  return fields;
}

std::string IsoUtcDate(std::time_t time) {
  std::tm parts{};
  char text[32];
  if (!gmtime_r(&time, &parts) || std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
    return "unknown";
  return text;
}

std::string FormatDescription(const RipOptions& options) {
  switch (options.format) {
    case AudioFormat::Mp3: return "mp3 128 kbit/s";
    case AudioFormat::Flac: return "flac level " + std::to_string(options.flacLevel);
    case AudioFormat::Opus: return "opus " + std::to_string(options.opusKbps) + " kbit/s";
  }
  return std::string(FormatName(options.format));
}

std::string FormatRipLog(const RipLogEntry& entry) {
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  auto field = [&line](const char* name, const std::string& value) {
    std::string text = std::string("  ") + name + ":";
    text.resize(18, ' ');
    line(text + value);
  };

  line(Printable(entry.program) + " " + Printable(entry.version) + " rip log");
  field("Date", IsoUtcDate(entry.date));
  field("Drive", Printable(entry.drive));
  field("Read offset", std::to_string(entry.readOffset) + (entry.readOffset == 1 || entry.readOffset == -1
                                                                ? " sample"
                                                                : " samples"));
  field("Format", Printable(entry.format));
  AccurateRipDiscId disc;
  if (ComputeAccurateRipDiscId(entry.toc, disc)) {
    char id[48];
    std::snprintf(id, sizeof id, "%03zu-%08x-%08x-%08x", disc.AudioTrackCount(), disc.id1, disc.id2, disc.cddbId);
    field("AccurateRip id", id);
  }

  line("");
  line("Table of contents");
  line("     Track     Start    Length  First frame  Frames  Type");
  const Toc& toc = entry.toc;
  if (!toc.Empty()) {
    for (size_t k = 0; k < toc.tracks.size(); ++k) {
      const uint32_t start = toc.tracks[k].start;
      const uint32_t next = toc.NextStart(k);
      const uint32_t length = next > start ? next - start : 0;
      char row[96];
      std::snprintf(row, sizeof row, "  %8d  %s  %s  %11u  %6u  %s", toc.tracks[k].number, MsfText(start).c_str(),
                    MsfText(length).c_str(), start, length, toc.tracks[k].IsData() ? "data" : "audio");
      line(row);
    }
    const uint32_t leadOut = toc.leadOut;
    char row[96];
    std::snprintf(row, sizeof row, "  %8s  %s  %8s  %11u", "lead-out", MsfText(leadOut).c_str(), "", leadOut);
    line(row);
  } else {
    line("  (none read)");
  }

  std::vector<int> numbers;
  std::vector<AccurateRipTrackResult> verdicts;
  for (const RipLogTrack& track : entry.tracks) {
    const TrackVerdictFields fields = VerdictFields(track.number, track.result, track.verdict);
    line("");
    line("Track " + std::to_string(track.number));
    field("File", Printable(BaseName(track.result.path)));
    field("CRC32", fields.crc32.empty() ? "-" : fields.crc32);
    field("AccurateRip", fields.crc32.empty() ? "-"
                                              : "v1 " + fields.accurateRipV1 + ", v2 " + fields.accurateRipV2);
    field("Result", Printable(fields.verdict));
    const std::string problems = IncompleteReason(track.result);
    field("Problems", problems.empty() ? "none" : Printable(problems));
    numbers.push_back(track.number);
    verdicts.push_back(track.verdict);
  }

  line("");
  line("Summary: " + AccurateRipSummary(numbers, verdicts));
  line("");
  return out;
}

std::string RipLogPath(const std::vector<TrackRipResult>& results) {
  if (results.empty()) return {};
  const std::string& path = results.front().path;
  const size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + kRipLogName;
}

bool AppendRipLog(const std::string& path, const std::string& text, std::string& error) {
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW;
  bool created = true;
  int fd = open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = open(path.c_str(), kFlags);
  }
  if (fd < 0) {
    error = SystemError(path, errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = SystemError(path, n < 0 ? errno : EIO);
      close(fd);
      return false;
    }
    done += size_t(n);
  }
  if (fsync(fd) != 0) {
    error = SystemError(path, errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    error = SystemError(path, errno);
    return false;
  }
  if (created) {
    // The new name must survive a crash too.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || fsync(dir) != 0) {
      error = SystemError(path, errno);
      if (dir >= 0) close(dir);
      return false;
    }
    close(dir);
  }
  error.clear();
  return true;
}

RipLogEntry MakeRipLogEntry(const DiscModel& model, int readOffset, const std::vector<int32_t>& rows,
                            const std::vector<TrackRipResult>& results,
                            const std::vector<AccurateRipTrackResult>& verdicts, std::time_t date) {
  RipLogEntry entry;
  entry.version = kVersion;
  entry.date = date;
  entry.readOffset = readOffset;
  entry.format = FormatDescription(model.GetRipOptions());
  entry.toc = model.GetToc();

  const int index = model.GetDriveIndex();
  const std::vector<DriveEntry>& drives = model.GetDrives().Entries();
  if (index >= 0 && size_t(index) < drives.size()) {
    const DriveEntry& drive = drives[size_t(index)];
    entry.drive = drive.vendor + " " + drive.product;
    if (drive.isImage) entry.drive += " (" + drive.source + ")";
  } else {
    entry.drive = "none";
  }

  for (size_t i = 0; i < rows.size() && i < results.size(); ++i) {
    RipLogTrack track;
    track.number = model.GetToc().firstTrack + rows[i];
    track.result = results[i];
    track.verdict = i < verdicts.size() ? verdicts[i] : AccurateRipTrackResult::NotChecked("not verified");
    entry.tracks.push_back(std::move(track));
  }
  return entry;
}

std::string RipSummaryText(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts,
                           const std::string& logPath, const std::string& logError) {
  std::string text = AccurateRipSummary(numbers, verdicts);
  text[0] = char(std::toupper(uint8_t(text[0])));
  text += "\n";
  text += logError.empty() ? "Rip log: " + logPath : logError;
  return text;
}

RipReport ReportRip(const DiscModel& model, const Settings& settings, int readOffset, const std::vector<int32_t>& rows,
                    const std::vector<TrackRipResult>& results, const CancelToken* cancel, std::time_t date) {
  RipReport report;
  report.verdicts = VerifyRippedTracks(model.GetToc(), rows, results, AccurateRipServerSetting(settings),
                                       AccurateRipLimitsSetting(settings, cancel));
  const RipLogEntry entry = MakeRipLogEntry(model, readOffset, rows, results, report.verdicts, date);
  for (const RipLogTrack& track : entry.tracks) report.numbers.push_back(track.number);
  report.verdicts.resize(report.numbers.size());
  report.logPath = RipLogPath(results);
  if (report.logPath.empty()) report.logError = "No track was ripped, so no rip log was written";
  else AppendRipLog(report.logPath, FormatRipLog(entry), report.logError);
  report.summary = RipSummaryText(report.numbers, report.verdicts, report.logPath, report.logError);
  return report;
}

}  // namespace sonavel
