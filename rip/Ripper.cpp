#include "Ripper.h"

#include <id3/tag.h>
#include <id3/writers.h>
#include <lame/lame.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "PathComponent.h"

namespace {

struct LameCloser {
  void operator()(lame_t lame) const { lame_close(lame); }
};
// Move-only owner of one encoder context; lives for one track.
using LamePtr = std::unique_ptr<lame_global_flags, LameCloser>;

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// The MP3 while it is made: a hidden file in the album's folder that takes
// the track's name only once it is complete and tagged. A failed rip thus
// leaves neither a half-written file nor a damaged older one, and id3lib,
// which rewrites a file through a temporary file named after it, always works
// on a short name. Messages name the final path. Move-only; the destructor
// removes an uncommitted file.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }
  PendingFile& operator=(PendingFile&& other) noexcept {
    Discard();
    std::swap(m_file, other.m_file);
    std::swap(m_path, other.m_path);
    std::swap(m_name, other.m_name);
    return *this;
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile() { Discard(); }

  // Creates the file in `folder` for the final path `name`; false with
  // `error` set when it cannot.
  bool Create(const std::string& folder, const std::string& name, std::string& error) {
    static std::atomic<unsigned> counter{0};
    Discard();
    m_name = name;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = folder + "/.sonavel-" + std::to_string(getpid()) + "-" +
                         std::to_string(counter.fetch_add(1)) + ".mp3";
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        error = "cannot create " + name + ": " + ErrnoText(errno);
        return false;
      }
      m_path = std::move(path);
      m_file = fdopen(fd, "wb");
      if (!m_file) {
        error = "cannot create " + name + ": " + ErrnoText(errno);
        close(fd);
        Discard();
        return false;
      }
      return true;
    }
    error = "cannot create " + name + ": no free temporary name in " + folder;
    return false;
  }

  // Where the file is while it is made.
  const std::string& Path() const { return m_path; }

  // Writes count bytes at the current position; false with `error` set when
  // not all of them could be written.
  bool Write(const unsigned char* bytes, size_t count, std::string& error) {
    if (count == 0 || std::fwrite(bytes, 1, count, m_file) == count) return true;
    error = "cannot write " + m_name + ": " + ErrnoText(errno);
    return false;
  }

  // Writes count bytes over the start of the file.
  bool WriteAtStart(const unsigned char* bytes, size_t count, std::string& error) {
    if (std::fseek(m_file, 0, SEEK_SET) == 0) return Write(bytes, count, error);
    error = "cannot write " + m_name + ": " + ErrnoText(errno);
    return false;
  }

  // Closes the stream; false with `error` set when data could not be flushed.
  bool Close(std::string& error) {
    if (std::fclose(std::exchange(m_file, nullptr)) == 0) return true;
    error = "cannot write " + m_name + ": " + ErrnoText(errno);
    return false;
  }

  // Gives the closed file its final name, replacing a file of that name.
  bool Commit(std::string& error) {
    if (std::rename(m_path.c_str(), m_name.c_str()) != 0) {
      error = "cannot create " + m_name + ": " + ErrnoText(errno);
      return false;
    }
    m_path.clear();
    return true;
  }

 private:
  void Discard() {
    if (m_file) std::fclose(std::exchange(m_file, nullptr));
    if (!m_path.empty()) unlink(m_path.c_str());
    m_path.clear();
  }

  FILE* m_file = nullptr;
  std::string m_path;  // the hidden file; empty when there is none to remove
  std::string m_name;  // the final path
};

// Move-only owner of an id3lib tag; the tag owns the frames attached to it.
using Id3TagPtr = std::unique_ptr<ID3_Tag>;

// The one place where LAME's negative results become our error form. True
// for a byte count (zero or more); otherwise false with `error` naming the
// call and the failure.
bool LameOk(int result, const char* call, std::string& error) {
  if (result >= 0) return true;
  const char* why;
  switch (result) {
    case -1: why = "output buffer too small"; break;
    case -2: why = "out of memory"; break;
    case -3: why = "encoder not initialised"; break;
    case -4: why = "psychoacoustic model failed"; break;
    default: why = "failed"; break;
  }
  error = std::string("MP3 encoder: ") + call + ": " + why + " (" + std::to_string(result) + ")";
  return false;
}

// Reads buffer.frameCount frames at buffer.startFrame, trying a failed read
// kReadRetries more times. A read counts only when the audio the library
// says it delivered lies inside the data area.
bool ReadBlock(const RipSource& source, CdReadBuffer& buffer) {
  for (int attempt = 0; attempt <= kReadRetries; ++attempt) {
    buffer.bytesDelivered = 0;
    buffer.audioOffset = 0;
    buffer.status = 0;
    if (source.library.ReadCDAudioLBA(source.handle, buffer) == kCdOk &&
        uint64_t(buffer.audioOffset) + buffer.bytesDelivered <= buffer.dataSize)
      return true;
  }
  return false;
}

// The delivered audio as native 16-bit samples: in place when the host is
// little-endian and the audio is aligned, else converted into `scratch`.
short* Samples(CdReadBuffer& buffer, size_t count, std::vector<short>& scratch) {
  uint8_t* audio = buffer.Data() + buffer.audioOffset;
  if constexpr (std::endian::native == std::endian::little) {
    if (reinterpret_cast<uintptr_t>(audio) % alignof(short) == 0) return reinterpret_cast<short*>(audio);
  }
  scratch.resize(count);
  for (size_t i = 0; i < count; ++i)
    scratch[i] = short(uint16_t(audio[2 * i]) | uint16_t(audio[2 * i + 1]) << 8);
  return scratch.data();
}

std::unique_ptr<ID3_Frame> TextFrame(ID3_FrameID id, ID3_TextEnc enc) {
  auto frame = std::make_unique<ID3_Frame>(id);
  frame->GetField(ID3FN_TEXTENC)->Set(uint32(enc));
  frame->GetField(ID3FN_TEXT)->SetEncoding(enc);
  return frame;
}

// id3lib writes the byte-order mark of a UTF-16 text in host order, but some
// builds write the characters themselves in the other order, so that every
// reader sees them byte-swapped. Rendering one character once tells which
// kind of build this is; true when the units handed to it must be swapped.
bool Id3SwapsUtf16() {
  static const bool swaps = [] {
    const unicode_t probe[] = {0x0102, 0};
    auto frame = TextFrame(ID3FID_TITLE, ID3TE_UNICODE);
    frame->GetField(ID3FN_TEXT)->Set(probe);
    std::vector<uchar> bytes(frame->Size() + 64);
    ID3_MemoryWriter writer(bytes.data(), bytes.size());
    frame->Render(writer);
    bytes.resize(size_t(writer.getCur()));
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xFE) return bytes[i + 2] == 0x01 && bytes[i + 3] == 0x02;
      if (bytes[i] == 0xFE && bytes[i + 1] == 0xFF) return bytes[i + 2] == 0x02 && bytes[i + 3] == 0x01;
    }
    return false;
  }();
  return swaps;
}

bool FitsLatin1(const std::u32string& chars) {
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c <= 0xFF; });
}

// Sets a text frame's encoding and text: UTF-16 with a byte-order mark when
// `unicode`, else ISO-8859-1 with '?' for each character outside it.
void SetFrameText(ID3_Frame& frame, const std::u32string& chars, bool unicode) {
  ID3_Field* field = frame.GetField(ID3FN_TEXT);
  if (!unicode) {
    std::string latin1;
    for (char32_t c : chars) latin1 += c <= 0xFF ? char(c) : '?';
    frame.GetField(ID3FN_TEXTENC)->Set(uint32(ID3TE_ISO8859_1));
    field->SetEncoding(ID3TE_ISO8859_1);
    field->Set(latin1.c_str());
    return;
  }
  const bool swap = Id3SwapsUtf16();
  std::vector<unicode_t> utf16;
  auto add = [&](char32_t unit) { utf16.push_back(unicode_t(swap ? (unit >> 8 | unit << 8) : unit)); };
  for (char32_t c : chars) {
    if (c < 0x10000) {
      add(c);
    } else {
      add(0xD800 + ((c - 0x10000) >> 10));
      add(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  utf16.push_back(0);
  frame.GetField(ID3FN_TEXTENC)->Set(uint32(ID3TE_UNICODE));
  field->SetEncoding(ID3TE_UNICODE);
  field->Set(utf16.data());
}

}  // namespace

bool WriteTags(const std::string& path, const std::string& artist, const std::string& album,
               const std::string& title, std::string& error) {
  struct Text {
    ID3_FrameID id;
    std::u32string chars;
    bool latin1;
  };
  Text texts[] = {{ID3FID_ALBUM, DecodeText(album), false},
                  {ID3FID_LEADARTIST, DecodeText(artist), false},
                  {ID3FID_TITLE, DecodeText(title), false}};
  Id3TagPtr tag = std::make_unique<ID3_Tag>(path.c_str());
  for (Text& text : texts) {
    text.latin1 = FitsLatin1(text.chars);
    auto frame = std::make_unique<ID3_Frame>(text.id);
    SetFrameText(*frame, text.chars, !text.latin1);
    tag->AttachFrame(frame.release());
  }
  error = "cannot write the ID3 tags into " + path;
  const flags_t both = ID3TT_ID3V1 | ID3TT_ID3V2;
  if ((tag->Update(flags_t(ID3TT_ALL)) & both) != both) return false;

  // ID3v1 holds ISO-8859-1 only, and id3lib would fill it from the UTF-16
  // units' low bytes; it gets the text with '?' for what does not fit.
  if (!std::all_of(std::begin(texts), std::end(texts), [](const Text& t) { return t.latin1; })) {
    for (const Text& text : texts)
      if (!text.latin1) SetFrameText(*tag->Find(text.id), text.chars, false);
    if (!(tag->Update(flags_t(ID3TT_ID3V1)) & ID3TT_ID3V1)) return false;
  }
  error.clear();
  return true;
}

TrackRipResult RipTrackToMp3(const RipSource& source, const TrackEntry& track, const RipTexts& texts,
                             int trackIndex, RipProgress& progress, const std::atomic<bool>& cancel) {
  TrackRipResult result;
  result.path = TrackFilePath(texts.artist, texts.album, track.title);
  progress.StartTrack(trackIndex);

  auto fail = [&result](std::string why) {
    result.fileWritten = false;
    result.error = std::move(why);
    return result;
  };

  if (source.framesPerRead <= 0 || uint32_t(source.framesPerRead) > UINT32_MAX / kBytesPerFrame)
    return fail("frames per read must be between 1 and " + std::to_string(UINT32_MAX / kBytesPerFrame));
  const uint64_t end = uint64_t(track.start) + track.length;
  if (end > uint64_t(UINT32_MAX) + 1) return fail("the track ends past the last frame number");

  const uint32_t blockFrames = uint32_t(source.framesPerRead);
  const uint32_t dataSize = blockFrames * kBytesPerFrame;
  std::unique_ptr<uint8_t[]> readStorage(new uint8_t[sizeof(CdReadBuffer) + dataSize]);
  CdReadBuffer& buffer = *new (readStorage.get()) CdReadBuffer{};
  buffer.frameCount = blockFrames;
  buffer.dataSize = dataSize;
  std::unique_ptr<unsigned char[]> mp3(new unsigned char[kMp3BufferBytes]);
  std::vector<short> scratch;

  std::string error;
  LamePtr lame(lame_init());
  if (!lame) return fail("MP3 encoder: lame_init failed");
  if (!LameOk(lame_init_params(lame.get()), "lame_init_params", error)) return fail(error);

  PendingFile file;
  if (!file.Create(AlbumFolderPath(texts.artist, texts.album), result.path, error)) return fail(error);

  for (uint64_t frame = track.start; frame < end;) {
    if (cancel.load()) {
      result.cancelled = true;
      break;
    }
    const uint32_t frames = uint32_t(std::min<uint64_t>(blockFrames, end - frame));
    buffer.startFrame = uint32_t(frame);
    buffer.frameCount = frames;
    if (ReadBlock(source, buffer)) {
      const uint32_t pairs = buffer.bytesDelivered / 4;
      const int bytes = lame_encode_buffer_interleaved(lame.get(), Samples(buffer, size_t(pairs) * 2, scratch),
                                                       int(pairs), mp3.get(), int(kMp3BufferBytes));
      if (!LameOk(bytes, "lame_encode_buffer_interleaved", error) ||
          !file.Write(mp3.get(), size_t(bytes), error))
        return fail(error);
    } else {
      ++result.unreadBlocks;
    }
    progress.ReportProgress(trackIndex, uint32_t(frame - track.start));
    frame += frames;
  }

  const int flushed = lame_encode_flush(lame.get(), mp3.get(), int(kMp3BufferBytes));
  if (!LameOk(flushed, "lame_encode_flush", error) ||
      !file.Write(mp3.get(), size_t(flushed), error))
    return fail(error);

  // LAME began the stream with an empty frame; the finished Info frame goes
  // over it, so that decoders know the exact length and the encoder delay.
  const size_t infoBytes = lame_get_lametag_frame(lame.get(), mp3.get(), kMp3BufferBytes);
  if (infoBytes > kMp3BufferBytes) return fail("MP3 encoder: Info frame larger than the output buffer");
  if (infoBytes > 0 && !file.WriteAtStart(mp3.get(), infoBytes, error)) return fail(error);
  if (!file.Close(error)) return fail(error);

  // Tags go into the complete, closed file.
  if (!WriteTags(file.Path(), texts.artist, texts.album, track.title, error))
    return fail("cannot write the ID3 tags into " + result.path);
  if (!file.Commit(error)) return fail(error);
  return result;
}
