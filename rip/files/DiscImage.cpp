// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/files/DiscImage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Frames.h"
#include "rip/encode/FlacEncoder.h"
#include "rip/files/SafeFile.h"

namespace sonavel {

namespace {

// Begin keeps only the sink and ignores the tags and the sample count, so a part file is bare
// samples that PartReader later reads back by byte count.
class PartEncoder final : public TrackEncoder {
 public:
  Status Begin(OutputSink& sink, const TrackTags&, uint64_t) override {
    m_sink = &sink;
    return Status::Ok();
  }
  Status Encode(const int16_t* samples, size_t pairs) override {
    if (!m_sink) return Status::Internal("part file: audio before Begin");
    // Each pair is two 16-bit samples, so 1000 pairs write 4000 bytes, as they lie in memory.
    return m_sink->Write(reinterpret_cast<const uint8_t*>(samples), pairs * 2 * sizeof(int16_t));
  }
  Status Finish() override {
    // After Finish, Encode fails again with the same internal error as before Begin.
    m_sink = nullptr;
    return Status::Ok();
  }

 private:
  OutputSink* m_sink = nullptr;
};

// One part file, opened for reading.
class PartReader {
 public:
  // Opens `path`, which must hold exactly `bytes` bytes.
  Status Open(const std::string& path, uint64_t bytes) {
    m_path = path;
    m_fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // The path goes into every message, so the user sees which part failed.
    if (!m_fd.Valid()) return ErrnoStatus(errno).WithContext("cannot open the part " + path);
    struct stat st{};
    if (::fstat(m_fd.Get(), &st) != 0) return ErrnoStatus(errno).WithContext("cannot read the part " + path);
    // A part that is too short or too long is caught here, before any audio is encoded. In that
    // case nothing is kept.
    if (uint64_t(st.st_size) != bytes)
      return Status::IoError("the part " + path + " holds " + std::to_string(st.st_size) + " bytes, not " +
                             std::to_string(bytes));
    return Status::Ok();
  }
  // Fills `count` bytes.
  Status Read(uint8_t* out, size_t count) {
    return ReadExactly(m_fd.Get(), out, count).WithContext("cannot read the part " + m_path);
  }

 private:
  std::string m_path;
  UniqueFd m_fd;
};

// Make uses this prefix in its mkdtemp template and RemoveStale uses it in its scan; the leading
// dot hides the folder.
constexpr const char kPartsPrefix[] = ".sonavel-image-";

// "<digits>.raw": a part's name.
bool IsPartName(const char* name) {
  const char* p = name;
  while (*p >= '0' && *p <= '9') ++p;
  // At least one digit is needed: "12.raw" is a part, while ".raw" and "12.raw~" are not.
  return p != name && std::strcmp(p, ".raw") == 0;
}

// Empties the parts folder `path` of what an image rip puts there (parts,
// and hidden files no process holds) and removes it; anything else keeps it.
void RemovePartsFolder(const std::string& path) {
  RemoveStaleHiddenFiles(path);
  if (DIR* dir = ::opendir(path.c_str())) {
    while (dirent* entry = ::readdir(dir))
      if (IsPartName(entry->d_name)) ::unlinkat(::dirfd(dir), entry->d_name, 0);
    ::closedir(dir);
  }
  ::rmdir(path.c_str());
}

// A folder's descriptor with its lock taken at once; none when it cannot be
// opened as a folder or another process holds it (errno says why).
UniqueFd LockFolder(const std::string& path) {
  // O_DIRECTORY makes anything but a folder fail, and O_NOFOLLOW keeps a symbolic link of that
  // name from being opened and locked.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.Valid()) return fd;
  int locked;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; only an interrupted call
  // is retried.
  do locked = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
  while (locked != 0 && errno == EINTR);
  if (locked == 0) return fd;
  // errno is saved around Reset because closing can overwrite it, and callers read errno to learn
  // why.
  const int err = errno;
  fd.Reset();
  errno = err;
  return fd;
}

}  // namespace

int ImagePartsFolder::RemoveStale(const std::string& folder) {
  int removed = 0;
  if (DIR* dir = ::opendir(folder.c_str())) {
    std::vector<std::string> stale;
    // Names are collected first and removed only after closedir, so no deletion happens while
    // readdir walks the folder.
    while (dirent* entry = ::readdir(dir))
      if (std::strncmp(entry->d_name, kPartsPrefix, sizeof kPartsPrefix - 1) == 0)
        stale.push_back(folder + "/" + entry->d_name);
    ::closedir(dir);
    for (const std::string& path : stale) {
      // The lock is held across the removal and is released when `lock` goes at the end of the
      // iteration. A folder locked by a running rip is skipped.
      const UniqueFd lock = LockFolder(path);
      if (!lock.Valid()) continue;  // in use, or not a folder
      RemovePartsFolder(path);
      struct stat st;
      // A folder is counted only when it is really gone; one kept because it held other files is
      // not.
      removed += ::lstat(path.c_str(), &st) != 0;
    }
  }
  return removed;
}

StatusOr<std::unique_ptr<ImagePartsFolder>> ImagePartsFolder::Make(const std::string& folder) {
  RemoveStale(folder);
  std::string path = folder + "/" + kPartsPrefix + "XXXXXX";
  // mkdtemp rewrites the XXXXXX in `path`'s own buffer, so `path` then names the folder it made.
  if (!::mkdtemp(path.data())) return ErrnoStatus(errno, "cannot make a folder for the image's parts in " + folder);
  UniqueFd lock = LockFolder(path);
  if (!lock.Valid()) {
    const int err = errno;
    ::rmdir(path.c_str());
    return ErrnoStatus(err, "cannot lock the folder " + path);
  }
  return std::unique_ptr<ImagePartsFolder>(new ImagePartsFolder(std::move(path), std::move(lock)));
}

// The lock is let go (m_lock closed) only after the folder is gone.
ImagePartsFolder::~ImagePartsFolder() { RemovePartsFolder(m_path); }

// For example, PartPath(3) gives "<folder>/3.raw", a name that IsPartName accepts, so the parts
// are swept with the folder.
std::string ImagePartsFolder::PartPath(size_t n) const { return m_path + "/" + std::to_string(n) + ".raw"; }

std::unique_ptr<TrackEncoder> MakePartEncoder() { return std::make_unique<PartEncoder>(); }

ImageResult WriteDiscImage(const std::vector<ImagePart>& parts, const TrackTags& tags, int level,
                           const RipTarget& target, bool complete, const CancelToken& cancel,
                           const std::function<void(uint64_t done, uint64_t total)>& progress) {
  ImageResult out;
  out.path = target.path;
  uint64_t total = 0;
  for (const ImagePart& part : parts) total += part.frames;

  const size_t slash = target.path.rfind('/');
  // "a.flac" gives the folder "." and "Music/x/a.flac" gives "Music/x".
  const std::string folder = slash == std::string::npos ? "." : target.path.substr(0, slash);
  SafeFile file;
  std::unique_ptr<TrackEncoder> encoder = MakeFlacEncoder(level);
  Status status = file.Create(folder, ".flac", target.path);
  // The encoder is told the total number of samples of all parts together, silence included.
  if (status.ok()) status = encoder->Begin(file, tags, total * kSamplesPerFrame);

  // A second of audio at a time.
  constexpr uint32_t kBlockFrames = kFramesPerSecond;
  // The block holds kBlockFrames frames of interleaved stereo samples. Shorter blocks use only its
  // start.
  std::vector<int16_t> block(size_t(kBlockFrames) * kSamplesPerFrame * 2);
  uint64_t done = 0;
  for (size_t p = 0; p < parts.size() && status.ok(); ++p) {
    const ImagePart& part = parts[p];
    PartReader reader;
    // A silence part has no file, so no reader is opened for it.
    if (!part.path.empty()) status = reader.Open(part.path, uint64_t(part.frames) * kBytesPerFrame);
    for (uint32_t at = 0; at < part.frames && status.ok();) {
      if (cancel.IsCancelled()) {
        out.cancelled = true;
        return out;  // the hidden file goes with `file`
      }
      // The last block of a part can be short: with blocks of B frames, a part of 2B+10 frames
      // gives B, B and 10.
      const uint32_t frames = std::min(kBlockFrames, part.frames - at);
      const size_t pairs = size_t(frames) * kSamplesPerFrame;
      // Only the prefix that the encoder will read is zeroed.
      if (part.path.empty()) std::fill_n(block.begin(), pairs * 2, int16_t(0));
      else status = reader.Read(reinterpret_cast<uint8_t*>(block.data()), pairs * 2 * sizeof(int16_t));
      if (status.ok()) status = encoder->Encode(block.data(), pairs);
      at += frames;
      // `done` runs across all parts, so progress rises steadily to `total`.
      done += frames;
      if (progress) progress(done, total);
    }
  }
  // Each step runs only if all earlier ones succeeded, so `status` holds the first failure.
  if (status.ok()) status = encoder->Finish();
  if (status.ok()) status = file.Close();
  if (!status.ok()) {
    out.error = status.message();
    return out;
  }
  if (complete) {
    StatusOr<std::string> named = file.Commit(target.path, target.replace, target.plainName);
    if (!named.ok()) {
      out.error = named.status().message();
      // An empty hidden path means the rename took place, and `out.path` then follows the name
      // actually taken.
      out.written = file.HiddenPath().empty();  // named, but the folder's sync failed
      if (out.written) out.path = file.Name();
      return out;
    }
    out.path = *named;
    out.written = true;
    return out;
  }
  const Status named = file.CommitIfFree(target.path);
  // In that case `written` stays false and `error` stays empty: an existing file is not a failure.
  if (named.code() == StatusCode::kAlreadyExists) {
    out.keptExisting = true;
    return out;
  }
  // The image counts as written if the rename happened, even when CommitIfFree reports an error
  // afterwards.
  out.written = named.ok() || file.HiddenPath().empty();
  if (!named.ok()) out.error = named.message();
  return out;
}

}  // namespace sonavel
