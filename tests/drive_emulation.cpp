// SPDX-License-Identifier: GPL-3.0-or-later
// A CD drive below libcdio, for tests: loaded with LD_PRELOAD, it answers
// the system calls libcdio's Linux driver makes for one device node (stat,
// open, close, and the CD-ROM ioctls with the MMC packets they carry) from a
// disc image, so that the program's device code runs as it does on a drive.
//
// DRIVE_EMU_CONTROL names a control file of "key value" lines:
//   device /dev/sr9          the node it answers for (default /dev/sr9)
//   vendor V / model M / revision R   what INQUIRY says
//   log PATH                 appends one line per mechanism call: "open",
//                            "lock", "unlock", "eject", "eject refused",
//                            "speed N" (0: max), "media changed"
//   log_reads 1              also "read LBA COUNT" for each audio read
//   sector_us N / seek_us N  the time a sector and a seek take
//   cache_sectors N          the drive answers the last N sectors it read at
//                            once (with the bytes it gave then)
//   buffer_kib N             what the capabilities page says of its buffer
//   tray_stuck 1             every eject fails ("eject refused")
//   disc PATH.cue [bad=F-L]  the discs, in the order they are loaded: the
//                            first is in the drive; an eject takes it out and
//                            the next goes in; "disc -" is an empty tray.
//                            Reads of frames F to L fail.
// The file is read again whenever it changes; a change puts its first disc
// in the drive, as a swap of discs does. The disc's table of contents comes
// without pregaps, as a drive gives it; reads past the lead-out fail; the Q
// sub-channel is answered. Only audio discs and this one node are served;
// every other call goes to the system.
#undef _FORTIFY_SOURCE
#include <cdio/cdio.h>
#include <cdio/logging.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/cdrom.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

struct Disc {
  std::string cue;  // empty: no disc
  uint32_t badFirst = 1, badLast = 0;
};

struct Emulator {
  // Recursive: libcdio, reading an image for us, calls the wrappers again.
  std::recursive_mutex mutex;
  std::string controlPath;
  std::string control;  // the control file's text as last read
  std::string device = "/dev/sr9";
  std::string vendor = "SONAVEL", model = "EMULATED DRIVE", revision = "1.0";
  std::string logPath;
  bool logReads = false;
  long sectorUs = 0, seekUs = 0;
  uint32_t cacheSectors = 0;
  uint32_t bufferKiB = 0;
  bool trayStuck = false;
  std::vector<Disc> discs;
  size_t loaded = 0;  // index into discs of the disc in the drive
  CdIo_t* image = nullptr;
  bool locked = false;
  std::set<int> fds;
  std::map<int, uint64_t> seenChanges;  // by descriptor
  uint64_t changes = 0;
  uint32_t nextLba = UINT32_MAX;
  std::deque<uint32_t> cache;
};

Emulator& Emu() {
  static Emulator* emulator = new Emulator;  // never destroyed: calls may come during exit
  return *emulator;
}

void Log(Emulator& e, const std::string& line) {
  if (e.logPath.empty()) return;
  if (FILE* f = std::fopen(e.logPath.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void Unload(Emulator& e) {
  if (e.image) cdio_destroy(e.image);
  e.image = nullptr;
  e.cache.clear();
  e.nextLba = UINT32_MAX;
}

void Load(Emulator& e) {
  Unload(e);
  if (e.loaded < e.discs.size() && !e.discs[e.loaded].cue.empty()) {
    cdio_log_handler_t previous = cdio_log_set_handler([](cdio_log_level_t, const char*) {});
    e.image = cdio_open_cue(e.discs[e.loaded].cue.c_str());
    cdio_log_set_handler(previous);
  }
  ++e.changes;
}

std::string ReadControl(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Takes in the control file's text; the device node is fixed by the first.
void Parse(Emulator& e, const std::string& control, bool first) {
  e.control = control;
  e.discs.clear();
  e.vendor = "SONAVEL", e.model = "EMULATED DRIVE", e.revision = "1.0";
  e.logPath.clear();
  e.logReads = e.trayStuck = false;
  e.sectorUs = e.seekUs = 0;
  e.cacheSectors = e.bufferKiB = 0;
  std::istringstream lines(e.control);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key;
    std::getline(words >> std::ws, value);
    if (key == "device") {
      if (first) e.device = value;
    }
    else if (key == "vendor") e.vendor = value;
    else if (key == "model") e.model = value;
    else if (key == "revision") e.revision = value;
    else if (key == "log") e.logPath = value;
    else if (key == "log_reads") e.logReads = value == "1";
    else if (key == "sector_us") e.sectorUs = std::atol(value.c_str());
    else if (key == "seek_us") e.seekUs = std::atol(value.c_str());
    else if (key == "cache_sectors") e.cacheSectors = uint32_t(std::atol(value.c_str()));
    else if (key == "buffer_kib") e.bufferKiB = uint32_t(std::atol(value.c_str()));
    else if (key == "tray_stuck") e.trayStuck = value == "1";
    else if (key == "disc") {
      Disc disc;
      std::istringstream parts(value);
      std::string path, option;
      parts >> path;
      if (path != "-") disc.cue = path;
      while (parts >> option)
        if (option.rfind("bad=", 0) == 0) std::sscanf(option.c_str() + 4, "%u-%u", &disc.badFirst, &disc.badLast);
      e.discs.push_back(disc);
    }
  }
  e.loaded = 0;
  e.locked = false;
}

bool g_loaded = false;  // the first disc went in; guarded by the mutex

// Reads the control file again and puts its first disc in when it changed.
// REQUIRES: e.mutex held.
void Refresh(Emulator& e) {
  const std::string control = ReadControl(e.controlPath);
  if (control != e.control) {
    Parse(e, control, false);
    Load(e);
  } else if (!g_loaded) {
    Load(e);
  }
  g_loaded = true;
}

// Set up once from the control file, without libcdio (which calls the
// wrappers); the first disc goes in with the first call on the device.
Emulator* Active() {
  static Emulator* active = [] {
    const char* path = std::getenv("DRIVE_EMU_CONTROL");
    if (!path || !*path) return static_cast<Emulator*>(nullptr);
    Emulator& e = Emu();
    e.controlPath = path;
    Parse(e, ReadControl(path), true);
    return &e;
  }();
  return active;
}

bool IsDevice(const char* path) {
  Emulator* e = Active();
  return e && path && e->device == path;
}

bool IsDeviceFd(int fd) {
  Emulator* e = Active();
  if (!e) return false;
  std::lock_guard lock(e->mutex);
  return e->fds.count(fd) != 0;
}

void FillStat(struct stat* st) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = S_IFBLK | 0660;
  st->st_rdev = makedev(11, 9);
  st->st_nlink = 1;
  st->st_blksize = 2048;
}

int Fail(int error) {
  errno = error;
  return -1;
}

uint8_t Bcd(int n) { return uint8_t(((n / 10) << 4) | (n % 10)); }

// The drive's timing and cache for frames [lba, lba + count). REQUIRES: held.
void Spend(Emulator& e, uint32_t lba, uint32_t count) {
  long us = 0;
  if (lba != e.nextLba) us += e.seekUs;
  for (uint32_t f = lba; f < lba + count; ++f) {
    bool hit = false;
    for (uint32_t c : e.cache) hit |= c == f;
    if (hit) continue;
    us += e.sectorUs;
    if (e.cacheSectors) {
      e.cache.push_back(f);
      if (e.cache.size() > e.cacheSectors) e.cache.pop_front();
    }
  }
  e.nextLba = lba + count;
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

// Audio frames off the disc in the drive, or EIO. REQUIRES: held.
int ReadAudio(Emulator& e, uint32_t lba, uint32_t count, uint8_t* out) {
  if (!e.image) return Fail(ENOMEDIUM);
  const lsn_t leadOut = cdio_get_track_lsn(e.image, CDIO_CDROM_LEADOUT_TRACK);
  if (count == 0 || leadOut < 0 || uint64_t(lba) + count > uint64_t(leadOut)) return Fail(EIO);
  const Disc& disc = e.discs[e.loaded];
  if (disc.badFirst <= disc.badLast && lba <= disc.badLast && lba + count > disc.badFirst) return Fail(EIO);
  if (e.logReads) Log(e, "read " + std::to_string(lba) + " " + std::to_string(count));
  Spend(e, lba, count);
  if (cdio_read_audio_sectors(e.image, out, lsn_t(lba), count) != DRIVER_OP_SUCCESS) return Fail(EIO);
  return 0;
}

// The track and index of frame lba, from the image's starts and pregaps.
void Position(CdIo_t* image, uint32_t lba, int& track, int& index, uint8_t& control) {
  const int first = cdio_get_first_track_num(image), last = cdio_get_last_track_num(image);
  track = first;
  index = 1;
  for (int t = first; t <= last; ++t) {
    const lsn_t start = cdio_get_track_lsn(image, track_t(t));
    lsn_t pregap = cdio_get_track_pregap_lsn(image, track_t(t));
    if (pregap == CDIO_INVALID_LSN || pregap > start) pregap = start;
    if (t == first && pregap > 0) pregap = 0;
    if (lsn_t(lba) >= pregap) {
      track = t;
      index = lsn_t(lba) < start ? 0 : 1;
    }
  }
  control = 0;
  if (cdio_get_track_preemphasis(image, track_t(track)) == CDIO_TRACK_FLAG_TRUE) control |= 1;
  if (cdio_get_track_copy_permit(image, track_t(track)) == CDIO_TRACK_FLAG_TRUE) control |= 2;
  if (cdio_get_track_format(image, track_t(track)) != TRACK_FORMAT_AUDIO) control |= 4;
}

// Ends a packet with CHECK CONDITION and the given sense.
int Refuse(cdrom_generic_command* c, uint8_t key, uint8_t asc, uint8_t ascq) {
  if (c->sense) {
    std::memset(c->sense, 0, sizeof *c->sense);
    c->sense->error_code = 0x70;
    c->sense->sense_key = key;
    c->sense->asc = asc;
    c->sense->ascq = ascq;
  }
  c->stat = 2;
  return Fail(EIO);
}

void Copy(cdrom_generic_command* c, const std::vector<uint8_t>& reply) {
  std::memset(c->buffer, 0, c->buflen);
  std::memcpy(c->buffer, reply.data(), std::min<size_t>(reply.size(), c->buflen));
}

// The MMC packets libcdio sends. REQUIRES: held.
int Packet(Emulator& e, int fd, cdrom_generic_command* c) {
  c->stat = 0;
  const uint8_t op = c->cmd[0];
  switch (op) {
    case 0x00:  // TEST UNIT READY
      return e.image ? 0 : Refuse(c, 2, 0x3A, 0);
    case 0x12: {  // INQUIRY
      std::vector<uint8_t> reply(36, ' ');
      reply[0] = 0x05;  // CD/DVD device
      reply[1] = 0x80;  // removable
      reply[2] = 0x05;
      reply[3] = 0x02;
      reply[4] = 31;
      reply[5] = reply[6] = reply[7] = 0;
      std::memcpy(&reply[8], e.vendor.data(), std::min<size_t>(8, e.vendor.size()));
      std::memcpy(&reply[16], e.model.data(), std::min<size_t>(16, e.model.size()));
      std::memcpy(&reply[32], e.revision.data(), std::min<size_t>(4, e.revision.size()));
      Copy(c, reply);
      return 0;
    }
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
      e.locked = (c->cmd[4] & 1) != 0;
      Log(e, e.locked ? "lock" : "unlock");
      return 0;
    case 0x1B:  // START STOP UNIT
      if ((c->cmd[4] & 2) && !(c->cmd[4] & 1)) {
        if (e.locked || e.fds.size() > 1 || e.trayStuck) {
          Log(e, "eject refused");
          return Refuse(c, 5, 0x53, 0x02);
        }
        Log(e, "eject");
        ++e.loaded;
        Load(e);
      }
      return 0;
    case 0xBB:  // SET CD SPEED
      Log(e, "speed " + std::to_string((c->cmd[2] << 8 | c->cmd[3]) == 0xFFFF ? 0 : (c->cmd[2] << 8 | c->cmd[3]) / 176));
      return 0;
    case 0x5A: {  // MODE SENSE (10), the capabilities page
      if ((c->cmd[2] & 0x3F) != 0x2A) return Refuse(c, 5, 0x24, 0);
      std::vector<uint8_t> reply(8 + 28, 0);
      reply[1] = uint8_t(reply.size() - 2);
      uint8_t* page = &reply[8];
      page[0] = 0x2A;
      page[1] = 26;
      page[4] = 0x01;  // plays audio
      page[5] = 0x03;  // CD-DA commands, accurate streams
      page[6] = 0x29 | (e.locked ? 0x02 : 0);  // locks, tray loader, ejects
      page[12] = uint8_t(e.bufferKiB >> 8);
      page[13] = uint8_t(e.bufferKiB);
      Copy(c, reply);
      return 0;
    }
    case 0xBE: {  // READ CD
      const uint32_t lba = uint32_t(c->cmd[2]) << 24 | uint32_t(c->cmd[3]) << 16 | uint32_t(c->cmd[4]) << 8 | c->cmd[5];
      const uint32_t count = uint32_t(c->cmd[6]) << 16 | uint32_t(c->cmd[7]) << 8 | c->cmd[8];
      const uint8_t sub = c->cmd[10] & 7;
      const size_t each = 2352 + (sub == 2 ? 16 : sub == 1 ? 96 : 0);
      if (size_t(count) * each > c->buflen) return Refuse(c, 5, 0x24, 0);
      std::vector<uint8_t> audio(size_t(count) * 2352);
      if (ReadAudio(e, lba, count, audio.data()) != 0) return Refuse(c, e.image ? 3 : 2, e.image ? 0x11 : 0x3A, 0);
      for (uint32_t f = 0; f < count; ++f) {
        uint8_t* out = c->buffer + f * each;
        std::memcpy(out, &audio[size_t(f) * 2352], 2352);
        if (sub != 2) continue;
        int track, index;
        uint8_t control;
        Position(e.image, lba + f, track, index, control);
        uint8_t* q = out + 2352;
        std::memset(q, 0, 16);
        q[0] = uint8_t(control << 4 | 1);
        q[1] = Bcd(track);
        q[2] = Bcd(index);
        const uint32_t abs = lba + f + 150;
        q[7] = Bcd(int(abs / 75 / 60));
        q[8] = Bcd(int(abs / 75 % 60));
        q[9] = Bcd(int(abs % 75));
      }
      return 0;
    }
    default:
      (void)fd;
      return Refuse(c, 5, 0x20, 0);  // invalid command
  }
}

int Control(Emulator& e, int fd, unsigned long request, void* arg) {
  std::lock_guard lock(e.mutex);
  Refresh(e);
  switch (request) {
    case CDROM_GET_CAPABILITY:
      return CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO |
             CDC_MCN | CDC_DRIVE_STATUS | CDC_GENERIC_PACKET;
    case CDROM_DRIVE_STATUS:
      return e.image ? CDS_DISC_OK : CDS_NO_DISC;
    case CDROM_DISC_STATUS:
      return e.image ? CDS_AUDIO : CDS_NO_DISC;
    case CDROM_MEDIA_CHANGED: {
      uint64_t& seen = e.seenChanges[fd];
      const bool changed = seen != e.changes;
      seen = e.changes;
      if (changed) Log(e, "media changed");
      return changed ? 1 : 0;
    }
    case CDROM_LOCKDOOR:
      e.locked = arg != nullptr;
      Log(e, e.locked ? "lock" : "unlock");
      return 0;
    case CDROMEJECT:
      // As the kernel does: refused while another opener holds the drive,
      // else the door is unlocked and the tray opens.
      if (e.fds.size() > 1 || e.trayStuck) {
        Log(e, "eject refused");
        return Fail(EBUSY);
      }
      e.locked = false;
      Log(e, "eject");
      ++e.loaded;
      Load(e);
      return 0;
    case CDROMCLOSETRAY:
      return 0;
    case CDROM_SELECT_SPEED:
      Log(e, "speed " + std::to_string(reinterpret_cast<intptr_t>(arg)));
      return 0;
    case CDROMREADTOCHDR: {
      if (!e.image) return Fail(ENOMEDIUM);
      auto* h = static_cast<cdrom_tochdr*>(arg);
      h->cdth_trk0 = cdio_get_first_track_num(e.image);
      h->cdth_trk1 = cdio_get_last_track_num(e.image);
      return 0;
    }
    case CDROMREADTOCENTRY: {
      if (!e.image) return Fail(ENOMEDIUM);
      auto* t = static_cast<cdrom_tocentry*>(arg);
      const track_t number = t->cdte_track == CDROM_LEADOUT ? track_t(CDIO_CDROM_LEADOUT_TRACK) : track_t(t->cdte_track);
      const lsn_t lsn = cdio_get_track_lsn(e.image, number);
      if (lsn == CDIO_INVALID_LSN) return Fail(EINVAL);
      uint8_t control = 0;
      if (number != CDIO_CDROM_LEADOUT_TRACK) {
        int track, index;
        Position(e.image, uint32_t(lsn), track, index, control);
      }
      t->cdte_adr = 1;
      t->cdte_ctrl = control & 0x0F;
      t->cdte_datamode = 0;
      if (t->cdte_format == CDROM_MSF) {
        const int abs = lsn + 150;
        t->cdte_addr.msf.minute = uint8_t(abs / 75 / 60);
        t->cdte_addr.msf.second = uint8_t(abs / 75 % 60);
        t->cdte_addr.msf.frame = uint8_t(abs % 75);
      } else {
        t->cdte_addr.lba = lsn;
      }
      return 0;
    }
    case CDROMREADAUDIO: {
      auto* r = static_cast<cdrom_read_audio*>(arg);
      int lba = r->addr.lba;
      if (r->addr_format == CDROM_MSF) lba = (r->addr.msf.minute * 60 + r->addr.msf.second) * 75 + r->addr.msf.frame - 150;
      if (lba < 0 || r->nframes <= 0) return Fail(EINVAL);
      return ReadAudio(e, uint32_t(lba), uint32_t(r->nframes), r->buf);
    }
    case CDROM_SEND_PACKET:
      return Packet(e, fd, static_cast<cdrom_generic_command*>(arg));
    default:
      return Fail(ENOTTY);
  }
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = mode_t(va_arg(args, int));
    va_end(args);
  }
  static auto real = Next<int (*)(const char*, int, ...)>("open");
  if (!IsDevice(path)) return real(path, flags, mode);
  Emulator& e = *Active();
  std::lock_guard lock(e.mutex);
  Refresh(e);
  const int fd = real("/dev/null", O_RDWR | (flags & O_CLOEXEC));
  if (fd < 0) return fd;
  e.fds.insert(fd);
  e.seenChanges[fd] = e.changes;
  Log(e, "open");
  return fd;
}

// The same call under the large-file name.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int close(int fd) {
  static auto real = Next<int (*)(int)>("close");
  if (Emulator* e = Active()) {
    std::lock_guard lock(e->mutex);
    e->fds.erase(fd);
    e->seenChanges.erase(fd);
  }
  return real(fd);
}

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  static auto real = Next<int (*)(int, unsigned long, ...)>("ioctl");
  if (!IsDeviceFd(fd)) return real(fd, request, arg);
  return Control(*Active(), fd, request, arg);
}

int stat(const char* path, struct stat* st) {
  static auto real = Next<int (*)(const char*, struct stat*)>("stat");
  if (!IsDevice(path)) return real(path, st);
  FillStat(st);
  return 0;
}

int lstat(const char* path, struct stat* st) {
  static auto real = Next<int (*)(const char*, struct stat*)>("lstat");
  if (!IsDevice(path)) return real(path, st);
  FillStat(st);
  return 0;
}

int fstat(int fd, struct stat* st) {
  static auto real = Next<int (*)(int, struct stat*)>("fstat");
  if (!IsDeviceFd(fd)) return real(fd, st);
  FillStat(st);
  return 0;
}

char* realpath(const char* path, char* resolved) {
  static auto real = Next<char* (*)(const char*, char*)>("realpath");
  if (!IsDevice(path)) return real(path, resolved);
  if (!resolved) return strdup(path);
  std::strcpy(resolved, path);
  return resolved;
}

}  // extern "C"
