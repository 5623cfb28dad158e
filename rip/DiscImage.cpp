// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/DiscImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/Frames.h"
#include "rip/FlacEncoder.h"
#include "rip/SafeFile.h"

namespace sonavel {

namespace {

// Ignores tags and the sample count and writes the interleaved 16-bit samples to the sink as they
// lie in memory, so a part holds exactly frames × kBytesPerFrame bytes, the size PartReader later
// checks.
class PartEncoder final : public TrackEncoder {
 public:
  Status Begin(OutputSink& sink, const TrackTags&, uint64_t) override {
    m_sink = &sink;
    return Status::Ok();
  }
  Status Encode(const int16_t* samples, size_t pairs) override {
    // Encode before Begin, or after Finish has cleared the sink, fails instead of writing nowhere.
    if (!m_sink) return Status::Internal("part file: audio before Begin");
    return m_sink->Write(reinterpret_cast<const uint8_t*>(samples), pairs * 2 * sizeof(int16_t));
  }
  Status Finish() override {
    m_sink = nullptr;
    return Status::Ok();
  }

 private:
  OutputSink* m_sink = nullptr;
};

// Owns one part file's descriptor, opened for reading.
class PartReader {
 public:
  PartReader() = default;
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;
  // Copying is deleted, so the descriptor is closed exactly once, and only when Open got that far.
  ~PartReader() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Opens `path`, which must hold exactly `bytes` bytes.
  Status Open(const std::string& path, uint64_t bytes) {
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) return ErrnoStatus(errno).WithContext("cannot open the part " + path);
    struct stat st{};
    if (::fstat(m_fd, &st) != 0) return ErrnoStatus(errno).WithContext("cannot read the part " + path);
    // A part of the wrong size fails here, before any of its audio reaches the encoder.
    if (uint64_t(st.st_size) != bytes)
      return Status::IoError("the part " + path + " holds " + std::to_string(st.st_size) + " bytes, not " +
                             std::to_string(bytes));
    return Status::Ok();
  }
  // Fills `count` bytes.
  Status Read(uint8_t* out, size_t count) {
    // read may return fewer bytes than asked, so it loops. EINTR is retried, and 0 means the file
    // ended before count bytes.
    while (count > 0) {
      const ssize_t got = ::read(m_fd, out, count);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return ErrnoStatus(errno);
      if (got == 0) return Status::IoError("a part file ended early");
      out += got, count -= size_t(got);
    }
    return Status::Ok();
  }

 private:
  int m_fd = -1;
};

}  // namespace

std::unique_ptr<TrackEncoder> MakePartEncoder() { return std::make_unique<PartEncoder>(); }

// Concatenates the parts in order into one FLAC stream, and a part with an empty path adds silence
// of its frame count. The total is summed first because Begin needs the whole sample count. Audio
// goes to a hidden file in the target's folder that is named only after every part has been
// encoded, finished and closed.
ImageResult WriteDiscImage(const std::vector<ImagePart>& parts, const TrackTags& tags, int level,
                           const RipTarget& target, bool complete, const std::atomic<bool>& cancel,
                           const std::function<void(uint64_t done, uint64_t total)>& progress) {
  ImageResult out;
  out.path = target.path;
  uint64_t total = 0;
  for (const ImagePart& part : parts) total += part.frames;

  const size_t slash = target.path.rfind('/');
  // Example: "x/disc.flac" gives folder "x", and a bare "disc.flac" gives ".".
  const std::string folder = slash == std::string::npos ? "." : target.path.substr(0, slash);
  SafeFile file;
  std::unique_ptr<TrackEncoder> encoder = MakeFlacEncoder(level);
  Status status = file.Create(folder, ".flac", target.path);
  if (status.ok()) status = encoder->Begin(file, tags, total * kSamplesPerFrame);

  // A second of audio at a time.
  constexpr uint32_t kBlockFrames = kFramesPerSecond;
  // One block holds kBlockFrames frames of kSamplesPerFrame stereo pairs, two int16 values each.
  std::vector<int16_t> block(size_t(kBlockFrames) * kSamplesPerFrame * 2);
  uint64_t done = 0;
  for (size_t p = 0; p < parts.size() && status.ok(); ++p) {
    const ImagePart& part = parts[p];
    PartReader reader;
    if (!part.path.empty()) status = reader.Open(part.path, uint64_t(part.frames) * kBytesPerFrame);
    for (uint32_t at = 0; at < part.frames && status.ok();) {
      if (cancel.load()) {
        out.cancelled = true;
        return out;  // the hidden file goes with `file`
      }
      // A part's last block may be short. A part of one and a half seconds is encoded as a full
      // block, then a half block.
      const uint32_t frames = std::min(kBlockFrames, part.frames - at);
      const size_t pairs = size_t(frames) * kSamplesPerFrame;
      if (part.path.empty()) std::fill_n(block.begin(), pairs * 2, int16_t(0));
      else status = reader.Read(reinterpret_cast<uint8_t*>(block.data()), pairs * 2 * sizeof(int16_t));
      if (status.ok()) status = encoder->Encode(block.data(), pairs);
      at += frames;
      done += frames;
      // Progress counts frames across all parts, so done reaches total only at the last block of
      // the last part.
      if (progress) progress(done, total);
    }
  }
  if (status.ok()) status = encoder->Finish();
  if (status.ok()) status = file.Close();
  // Any failure in reading, encoding, Finish or Close ends here with written false, and the file
  // is never named.
  if (!status.ok()) {
    out.error = status.message();
    return out;
  }
  // A complete image is named by Commit, which may choose another name; the name it returns
  // becomes out.path.
  if (complete) {
    StatusOr<std::string> named = file.Commit(target.path, target.replace, target.plainName);
    if (!named.ok()) {
      out.error = named.status().message();
      // An empty hidden path means the rename happened even though an error came back.
      out.written = file.HiddenPath().empty();  // named, but the folder's sync failed
      if (out.written) out.path = file.Name();
      return out;
    }
    out.path = *named;
    out.written = true;
    return out;
  }
  // An incomplete image takes the target name only if nothing is there; an existing file is kept
  // and this one is not written.
  const Status named = file.CommitIfFree(target.path);
  if (named.code() == StatusCode::kAlreadyExists) {
    out.keptExisting = true;
    return out;
  }
  // Written counts when naming succeeded, or when the hidden file is gone because it already has
  // its name.
  out.written = named.ok() || file.HiddenPath().empty();
  if (!named.ok()) out.error = named.message();
  return out;
}

}  // namespace sonavel
