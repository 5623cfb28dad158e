// SPDX-License-Identifier: GPL-3.0-or-later
// Move-only owner of a libcdio handle, and the one place where libcdio's
// driver return codes become our results.
#pragma once

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include <memory>
#include <string>

#include "platform/Status.h"

namespace sonavel {

// Destroys the handle, then the staged copy of the image's sheet that
// libcdio read instead of the image's own (see OpenCdioSource), if any.
struct CdioDeleter {
  std::string staged;  // the folder of the copy; empty for none
  void operator()(CdIo_t* p) const;
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioDeleter>;

// While one lives, libcdio's log lines (which go to the terminal) are
// dropped: the callers report what went wrong in their own words.
class QuietCdioLog {
 public:
  QuietCdioLog() : m_previous(cdio_log_set_handler(Drop)) {}
  ~QuietCdioLog() { cdio_log_set_handler(m_previous); }
  QuietCdioLog(const QuietCdioLog&) = delete;
  QuietCdioLog& operator=(const QuietCdioLog&) = delete;

 private:
  static void Drop(cdio_log_level_t, const char*) {}
  cdio_log_handler_t m_previous;
};

// Opens a device node or a disc image (.cue, .toc, .nrg, chosen by suffix).
// Returns null when libcdio cannot open it, or for an image that
// ImageProblem refuses; libcdio's own log lines are suppressed, so callers
// decide what to report. A sheet with a UTF-8 byte-order mark, or a .cue
// whose FILE names another data file than its own name's .bin, is read
// from a copy in a private temporary folder (the sheet without the mark,
// beside a link named as libcdio expects to the data file), which lives as
// long as the handle.
CdioPtr OpenCdioSource(const std::string& source, bool isImage);

// Why a disc image must not be handed to libcdio: "no such file" or "not a
// regular file" (after following links) for the image or for a data file it
// names that libcdio would open (a .cue's same-named .bin, a .toc's files),
// prefixed with that file's name; another error as the system's text. Empty
// when libcdio may try it. Looks only at regular files, so a FIFO or a device
// never blocks it.
std::string ImageProblem(const std::string& path);

// Why a cue sheet or .toc must not be handed to libcdio for a file it names
// (FILE, CDTEXTFILE; for a .toc also AUDIOFILE, DATAFILE): "<name>: not a
// regular file" for the first such name that leads, after links,
// as it stands or beside the sheet, to anything but a regular file (a FIFO,
// which libcdio's open would wait on forever, a device, a folder). Empty
// when every named file that is there is a regular file, and for other
// images. Never opens a named file.
std::string NamedFileProblem(const std::string& image);

// The data file a .cue image's audio is read from (the one its FILE line
// names, see CueFileName), or empty for an image of another kind or a sheet
// that cannot be read.
std::string CueDataFile(const std::string& path);

// True for DRIVER_OP_SUCCESS; every other driver_return_code_t is a failure.
inline bool CdioOk(driver_return_code_t rc) { return rc == DRIVER_OP_SUCCESS; }

// The Status of a libcdio result: ok for DRIVER_OP_SUCCESS, otherwise an
// I/O error "what: <libcdio's text>".
inline Status CdioStatus(driver_return_code_t rc, const std::string& what) {
  if (CdioOk(rc)) return Status::Ok();
  const char* text = cdio_driver_errmsg(rc);
  return Status::IoError(what + ": " + (text ? std::string(text) : "error " + std::to_string(int(rc))));
}

}  // namespace sonavel
