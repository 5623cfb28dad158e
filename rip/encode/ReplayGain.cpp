// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/ReplayGain.h"

#include <ebur128.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cerrno>
#include <cstring>

#include "platform/File.h"
#include "platform/Frames.h"
#include "rip/files/SafeFile.h"

namespace sonavel {

// Owns the libebur128 handle. The handle is null when ebur128_init failed or DecodeFailed dropped
// it, and Track and AlbumGain then give no value; the destructor frees any handle still held.
struct LoudnessMeter::State {
  ebur128_state* st = nullptr;
  ~State() {
    if (st) ebur128_destroy(&st);
  }
};

// The state measures two channels at kSampleRate for integrated loudness and sample peak. For a
// meter of decoded audio, BeginDecoded later replaces it with one at the decoded rate.
LoudnessMeter::LoudnessMeter(std::shared_ptr<TrackAudioHook> before, bool decoded)
    : m_state(std::make_unique<State>()), m_before(std::move(before)), m_decoded(decoded) {
  m_state->st = ebur128_init(2, kSampleRate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
}

LoudnessMeter::~LoudnessMeter() = default;

// Runs the chained hook first, so the meter measures the samples that hook returns, and passes
// them on unchanged. A decoded meter skips this PCM; its audio arrives through AddDecoded instead.
const int16_t* LoudnessMeter::Process(const int16_t* samples, size_t pairs) {
  if (m_before) samples = m_before->Process(samples, pairs);
  // Out of memory is the one failure here; the track then gets no gain.
  if (!m_decoded && m_state->st && ebur128_add_frames_short(m_state->st, samples, pairs) != EBUR128_SUCCESS)
    DecodeFailed();
  return samples;
}

// For a PCM meter, everything measured so far is discarded by opening a fresh state, so audio from
// an abandoned pass never counts twice.
void LoudnessMeter::Restart() {
  if (m_before) m_before->Restart();
  // A meter of decoded audio starts again with BeginDecoded.
  if (!m_decoded) BeginDecoded(kSampleRate);
}

// Any earlier state is destroyed first, so a new decode never mixes with the previous one. If
// ebur128_init fails, st stays null and the track gets no gain.
void LoudnessMeter::BeginDecoded(unsigned sampleRate) {
  if (m_state->st) ebur128_destroy(&m_state->st);
  m_state->st = ebur128_init(2, sampleRate, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
}

// Takes interleaved stereo float frames. After a failure the state is gone, so later calls do
// nothing and Track reports nothing.
void LoudnessMeter::AddDecoded(const float* samples, size_t frames) {
  if (m_state->st && ebur128_add_frames_float(m_state->st, samples, frames) != EBUR128_SUCCESS) DecodeFailed();
}

// Dropping the state makes Track and AlbumGain report nothing, so a partly measured track never
// yields a gain.
void LoudnessMeter::DecodeFailed() {
  if (m_state->st) ebur128_destroy(&m_state->st);
  m_state->st = nullptr;
}

namespace {

// Returns the larger of the two channels' sample peaks as a linear amplitude. A channel whose
// query fails counts as 0.
double SamplePeak(ebur128_state* st) {
  double peak = 0;
  for (unsigned c = 0; c < 2; ++c) {
    double p = 0;
    if (ebur128_sample_peak(st, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  return peak;
}

// The gain is the reference minus the measured loudness: a track 5 LU louder than
// kReplayGainReference gets -5 dB. Silence measures as minus infinity, which isfinite rejects, so
// a silent track gets no value.
std::optional<GainValue> Value(double lufs, double peak) {
  if (!std::isfinite(lufs)) return std::nullopt;
  return GainValue{kReplayGainReference - lufs, peak, lufs};
}

}  // namespace

// Gives nothing when metering failed or libebur128 cannot report a global loudness.
std::optional<GainValue> LoudnessMeter::Track() const {
  if (!m_state->st) return std::nullopt;
  double lufs = 0;
  if (ebur128_loudness_global(m_state->st, &lufs) != EBUR128_SUCCESS) return std::nullopt;
  return Value(lufs, SamplePeak(m_state->st));
}

// A single null or failed meter voids the whole album, and so does an empty list. The loudness is
// measured over all tracks' blocks together, not averaged from their track values. The peak is the
// largest of the tracks' peaks.
std::optional<GainValue> AlbumGain(const std::vector<const LoudnessMeter*>& meters) {
  std::vector<ebur128_state*> states;
  double peak = 0;
  for (const LoudnessMeter* m : meters) {
    if (!m || !m->m_state->st) return std::nullopt;
    states.push_back(m->m_state->st);
    peak = std::max(peak, SamplePeak(m->m_state->st));
  }
  if (states.empty()) return std::nullopt;
  double lufs = 0;
  if (ebur128_loudness_global_multiple(states.data(), states.size(), &lufs) != EBUR128_SUCCESS) return std::nullopt;
  return Value(lufs, peak);
}

std::string GainText(double gainDb) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", gainDb);
  // "-0.00 dB" is a gain of nothing.
  return std::string(text) == "-0.00 dB" ? "0.00 dB" : text;
}

// Prints six decimals: 0.98765432 becomes "0.987654".
std::string PeakText(double peak) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", peak);
  return text;
}

// Opus R128 gains are Q7.8 fixed point, in 1/256 dB steps, relative to kR128Reference. A 1.5 dB
// difference gives 384. The result is clamped to the int16 range.
int R128Gain(double lufs) {
  const double q = std::round((kR128Reference - lufs) * 256.0);
  return int(std::clamp(q, -32768.0, 32767.0));
}

// Opus gets only R128 integer gains and no peaks. Every other format gets a text gain and a peak
// for the track and for the album, each only when present.
std::vector<std::pair<std::string, std::string>> ReplayGainFields(const ReplayGainTags& tags, AudioFormat format) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (format == AudioFormat::Opus) {
    if (tags.track) fields.emplace_back("R128_TRACK_GAIN", std::to_string(R128Gain(tags.track->lufs)));
    if (tags.album) fields.emplace_back("R128_ALBUM_GAIN", std::to_string(R128Gain(tags.album->lufs)));
    return fields;
  }
  if (tags.track) {
    fields.emplace_back("REPLAYGAIN_TRACK_GAIN", GainText(tags.track->gainDb));
    fields.emplace_back("REPLAYGAIN_TRACK_PEAK", PeakText(tags.track->peak));
  }
  if (tags.album) {
    fields.emplace_back("REPLAYGAIN_ALBUM_GAIN", GainText(tags.album->gainDb));
    fields.emplace_back("REPLAYGAIN_ALBUM_PEAK", PeakText(tags.album->peak));
  }
  return fields;
}

namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Little-endian read; the caller has already checked that four bytes are there.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutLe32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// Matches an entry of the form "NAME=..." with the name compared case-insensitively, so
// "replaygain_track_gain=1" matches "REPLAYGAIN_TRACK_GAIN". An entry with no '=' right after the
// name does not match.
bool SameName(const std::string& entry, const std::string& name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(entry[i])) != std::toupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// A Vorbis comment body (vendor, count, entries) from `at` in `data` with
// `fields` in place of any of their names; *end is where the old body
// ended. Nothing for a body that runs past `size`.
std::optional<Bytes> Comments(const uint8_t* data, size_t size, const Fields& fields, size_t* end) {
  // room() tests against size - at, and at never exceeds size. A huge length read from the data
  // therefore cannot overflow the bounds check.
  size_t at = 0;
  auto room = [&](size_t n) { return n <= size - at; };
  if (!room(4)) return std::nullopt;
  const uint32_t vendorLength = Le32(data);
  at = 4;
  if (!room(vendorLength)) return std::nullopt;
  const std::string vendor(reinterpret_cast<const char*>(data + at), vendorLength);
  at += vendorLength;
  if (!room(4)) return std::nullopt;
  const uint32_t count = Le32(data + at);
  at += 4;
  std::vector<std::string> entries;
  for (uint32_t i = 0; i < count; ++i) {
    if (!room(4)) return std::nullopt;
    const uint32_t length = Le32(data + at);
    at += 4;
    if (!room(length)) return std::nullopt;
    std::string entry(reinterpret_cast<const char*>(data + at), length);
    at += length;
    // Every old entry whose name is being set is dropped, duplicates included. The remaining
    // entries keep their order, and the new fields are appended after them in the order given.
    if (std::none_of(fields.begin(), fields.end(), [&](const auto& f) { return SameName(entry, f.first); }))
      entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : fields) entries.push_back(name + "=" + value);
  Bytes out;
  PutLe32(out, uint32_t(vendor.size()));
  out.insert(out.end(), vendor.begin(), vendor.end());
  PutLe32(out, uint32_t(entries.size()));
  for (const std::string& e : entries) {
    PutLe32(out, uint32_t(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  *end = at;
  return out;
}

Status NotOurs(const char* what) { return Status::InvalidArgument(std::string("not a ") + what + " file as written here"); }

// Ogg's CRC-32: polynomial 0x04C11DB7, most significant bit first, no
// reflection, starting from 0.
uint32_t OggCrc(const uint8_t* data, size_t size) {
  // Entry i is the remainder of byte i placed in the top eight bits. The table is built once, on
  // first use.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      for (int b = 0; b < 8; ++b) r = r & 0x80000000u ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  uint32_t crc = 0;
  // Processes one byte at a time: the top byte of the running CRC, XORed with the next data byte,
  // selects the table entry.
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

struct OggPage {
  size_t offset = 0;  // of "OggS"
  size_t size = 0;    // header, lacing values and body
  std::vector<uint8_t> lacing;
  size_t body = 0;  // offset of the body
};

std::optional<OggPage> ReadPage(const Bytes& file, size_t at) {
  // Needs the 27-byte fixed header, the "OggS" capture pattern and stream structure version 0. The
  // at argument must not exceed file.size().
  if (file.size() - at < 27 || std::memcmp(&file[at], "OggS", 4) != 0 || file[at + 4] != 0) return std::nullopt;
  OggPage page;
  page.offset = at;
  // Byte 26 holds the number of lacing values, and the body size is their sum.
  const size_t segments = file[at + 26];
  if (file.size() - at - 27 < segments) return std::nullopt;
  page.lacing.assign(file.begin() + long(at + 27), file.begin() + long(at + 27 + segments));
  size_t bodySize = 0;
  for (uint8_t l : page.lacing) bodySize += l;
  page.body = at + 27 + segments;
  if (file.size() - page.body < bodySize) return std::nullopt;
  page.size = 27 + segments + bodySize;
  return page;
}

// Stores the page sequence number little-endian in bytes 18 to 21. The CRC is then computed over
// the whole page with its own field zeroed, and stored in bytes 22 to 25.
void SetSequenceAndCrc(uint8_t* page, size_t size, uint32_t sequence) {
  for (int i = 0; i < 4; ++i) page[18 + i] = uint8_t(sequence >> (8 * i));
  std::memset(page + 22, 0, 4);
  const uint32_t crc = OggCrc(page, size);
  for (int i = 0; i < 4; ++i) page[22 + i] = uint8_t(crc >> (8 * i));
}

}  // namespace

// Copies every metadata block unchanged except the first Vorbis comment block (type 4), which is
// rebuilt with the fields. The audio after the block flagged last (0x80) is copied as it is. A
// file with no comment block fails, as does a rebuilt body too large for the 24-bit length.
StatusOr<Bytes> FlacWithComments(const Bytes& file, const Fields& fields) {
  if (file.size() < 4 || std::memcmp(file.data(), "fLaC", 4) != 0) return NotOurs("FLAC");
  Bytes out(file.begin(), file.begin() + 4);
  size_t at = 4;
  bool found = false;
  for (bool last = false; !last;) {
    if (file.size() - at < 4) return NotOurs("FLAC");
    last = (file[at] & 0x80) != 0;
    const uint8_t type = file[at] & 0x7F;
    const size_t length = size_t(file[at + 1]) << 16 | size_t(file[at + 2]) << 8 | file[at + 3];
    if (file.size() - at - 4 < length) return NotOurs("FLAC");
    const uint8_t* body = &file[at + 4];
    if (type == 4 && !found) {
      size_t end = 0;
      std::optional<Bytes> comments = Comments(body, length, fields, &end);
      if (!comments || comments->size() >= (1u << 24)) return NotOurs("FLAC");
      // Keeps the original header byte, so the last-block flag and the type stay as they were.
      out.push_back(file[at]);
      out.push_back(uint8_t(comments->size() >> 16));
      out.push_back(uint8_t(comments->size() >> 8));
      out.push_back(uint8_t(comments->size()));
      out.insert(out.end(), comments->begin(), comments->end());
      found = true;
    } else {
      out.insert(out.end(), file.begin() + long(at), file.begin() + long(at + 4 + length));
    }
    at += 4 + length;
  }
  if (!found) return NotOurs("FLAC");
  out.insert(out.end(), file.begin() + long(at), file.end());
  return out;
}

StatusOr<Bytes> OpusWithComments(const Bytes& file, const Fields& fields) {
  // The identification header alone on the first page; then the comment
  // header on pages of its own; then the audio.
  std::optional<OggPage> head = ReadPage(file, 0);
  // The identification packet must be alone on page 0 in a single segment under 255 bytes.
  if (!head || head->lacing.size() != 1 || head->lacing[0] == 255) return NotOurs("Opus");
  Bytes packet;
  size_t at = head->size;
  uint32_t oldPages = 0;
  // Gathers the comment packet's segments across pages until a lacing value under 255 ends it. Any
  // segment after that end on the same page is audio sharing the page, which this rewrite cannot
  // move.
  for (bool ended = false; !ended;) {
    std::optional<OggPage> page = ReadPage(file, at);
    if (!page) return NotOurs("Opus");
    size_t body = page->body;
    for (size_t s = 0; s < page->lacing.size(); ++s) {
      if (ended) return NotOurs("Opus");  // audio shares the comment's page
      packet.insert(packet.end(), file.begin() + long(body), file.begin() + long(body + page->lacing[s]));
      body += page->lacing[s];
      if (page->lacing[s] < 255) ended = true;
    }
    at += page->size;
    ++oldPages;
  }
  if (packet.size() < 8 || std::memcmp(packet.data(), "OpusTags", 8) != 0) return NotOurs("Opus");
  size_t end = 0;
  std::optional<Bytes> comments = Comments(packet.data() + 8, packet.size() - 8, fields, &end);
  if (!comments) return NotOurs("Opus");
  Bytes tags(packet.begin(), packet.begin() + 8);
  tags.insert(tags.end(), comments->begin(), comments->end());
  // Binary data after the comments is kept where it says so (its first
  // bit set); zeros are padding, which the new header needs no more.
  if (8 + end < packet.size() && (packet[8 + end] & 1))
    tags.insert(tags.end(), packet.begin() + long(8 + end), packet.end());

  // Page 0 is kept byte for byte. The serial number comes from its bytes 14 to 17, and sequence
  // numbering starts at 1 after it.
  Bytes out(file.begin(), file.begin() + long(head->size));
  const uint8_t* serial = &file[14];
  uint32_t sequence = 1;
  size_t left = tags.size(), from = 0;
  bool first = true;
  // Lacing: 255 for each full segment, then the rest (0 to 254) ends it.
  while (true) {
    std::vector<uint8_t> lacing;
    size_t bytes = 0;
    bool done = false;
    // A page holds at most 255 lacing values. A 600-byte header becomes 255, 255, 90 on one page.
    // A header of exactly 65,280 bytes fills one page with 255 full segments, then needs a second
    // page with 255 and a terminating 0.
    while (lacing.size() < 255) {
      const uint8_t l = uint8_t(std::min<size_t>(left - bytes, 255));
      lacing.push_back(l);
      bytes += l;
      if (l < 255) {
        done = true;
        break;
      }
    }
    const size_t start = out.size();
    // Header type 0 on the first page, and 1 (continued packet) on each later one.
    out.insert(out.end(), {'O', 'g', 'g', 'S', 0, uint8_t(first ? 0 : 1)});
    // The granule is 0 on the page where the header ends, and all ones on pages where no packet
    // ends.
    for (int i = 0; i < 8; ++i) out.push_back(done ? 0 : 0xFF);  // granule: 0, or -1 where no packet ends
    out.insert(out.end(), serial, serial + 4);
    out.insert(out.end(), 8, 0);  // sequence and CRC, set below
    out.push_back(uint8_t(lacing.size()));
    out.insert(out.end(), lacing.begin(), lacing.end());
    out.insert(out.end(), tags.begin() + long(from), tags.begin() + long(from + bytes));
    from += bytes;
    left -= bytes;
    SetSequenceAndCrc(&out[start], out.size() - start, sequence++);
    first = false;
    if (done) break;
  }
  // The audio pages follow, numbered on from the new header's.
  const uint32_t shift = sequence - 1 - oldPages;
  while (at < file.size()) {
    std::optional<OggPage> page = ReadPage(file, at);
    if (!page) return NotOurs("Opus");
    const size_t start = out.size();
    out.insert(out.end(), file.begin() + long(at), file.begin() + long(at + page->size));
    // The CRC is recomputed because the sequence number changed.
    SetSequenceAndCrc(&out[start], page->size, Le32(&file[at + 18]) + shift);
    at += page->size;
  }
  return out;
}

// The tag size is four bytes of seven bits each and excludes the 10-byte header: 00 00 02 01 gives
// 257 + 10 = 267. Flag 0x10 adds a 10-byte footer. The whole old tag is replaced by id3v2, and
// everything after it, an ID3v1 tag included, is kept.
StatusOr<Bytes> Mp3WithId3v2(const Bytes& file, const Bytes& id3v2) {
  if (file.size() < 10 || std::memcmp(file.data(), "ID3", 3) != 0) return NotOurs("MP3");
  size_t size = 10;
  for (int i = 6; i < 10; ++i) {
    if (file[i] & 0x80) return NotOurs("MP3");
    size += size_t(file[i]) << (7 * (9 - i));
  }
  if (file[5] & 0x10) size += 10;  // a footer
  if (size > file.size()) return NotOurs("MP3");
  Bytes out(id3v2);
  out.insert(out.end(), file.begin() + long(size), file.end());
  return out;
}

namespace {

Status OtherFile(const std::string& path) {
  return {StatusCode::kAlreadyExists, "another file has taken the name " + path};
}

// Whether the name `path` still leads to the file `st` describes, itself
// and not through a link. kNotFound, OtherFile or the OS's reason if not.
Status SameFile(const std::string& path, const struct stat& st) {
  // lstat does not follow links, so a link now standing at the name counts as another file.
  struct stat now;
  if (lstat(path.c_str(), &now) != 0) return errno == ENOENT ? Status::NotFound(path + " is gone") : ErrnoStatus(errno, "cannot read " + path);
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return OtherFile(path);
  return Status::Ok();
}

}  // namespace

// The file is read only while it is still the regular file named by device and inode. It is
// retagged in memory and written to a new SafeFile with the old mode. The name is checked again,
// and the new file is then committed over the path.
Status RewriteTags(const std::string& path, uint64_t device, uint64_t inode, AudioFormat format, const Fields& fields,
                   const Bytes& id3v2, bool* replaced) {
  if (replaced) *replaced = false;
  // Never through a link, and never waiting for a writer to a FIFO.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) {
    if (errno == ENOENT) return Status::NotFound(path + " is gone");
    if (errno == ELOOP) return OtherFile(path);
    return ErrnoStatus(errno, "cannot read " + path);
  }
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return ErrnoStatus(errno, "cannot read " + path);
  if (!S_ISREG(st.st_mode) || uint64_t(st.st_dev) != device || uint64_t(st.st_ino) != inode) return OtherFile(path);
  // The whole file is read into memory at the size fstat reported.
  Bytes file(static_cast<size_t>(st.st_size));
  if (Status read = ReadExactly(fd.Get(), file.data(), file.size()); !read.ok())
    return read.WithContext("cannot read " + path);
  StatusOr<Bytes> tagged = format == AudioFormat::Flac   ? FlacWithComments(file, fields)
                           : format == AudioFormat::Opus ? OpusWithComments(file, fields)
                                                         : Mp3WithId3v2(file, id3v2);
  if (!tagged.ok()) return tagged.status().WithContext(path);
  const size_t dot = path.rfind('.');
  SafeFile out;
  // The new file gets the name's suffix from its last '.', or none when there is no dot.
  if (Status s = out.Create(FolderOf(path), dot == std::string::npos ? "" : path.substr(dot), path); !s.ok()) return s;
  if (Status s = out.SetMode(unsigned(st.st_mode)); !s.ok()) return s;
  if (Status s = out.Write(tagged->data(), tagged->size()); !s.ok()) return s;
  if (Status s = out.Close(); !s.ok()) return s;
  // The name may have changed hands while the copy was made.
  if (Status s = SameFile(path, st); !s.ok()) return s;
  StatusOr<std::string> committed = out.Commit(path, true);
  if (replaced) *replaced = committed.ok() || out.HiddenPath().empty();
  return committed.ok() ? Status::Ok() : committed.status();
}

}  // namespace sonavel
