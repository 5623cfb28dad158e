// Move-only owner of a libcdio handle, and the one place where libcdio's
// driver return codes become our results.
#pragma once

#include <cdio/cdio.h>

#include <memory>
#include <string>

struct CdioDeleter {
  void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
using CdioPtr = std::unique_ptr<CdIo_t, CdioDeleter>;

// Opens a device node or a disc image (.cue, .toc, .nrg, chosen by suffix).
// Returns null when libcdio cannot open it; libcdio's own log lines are
// suppressed, so callers decide what to report.
CdioPtr OpenCdioSource(const std::string& source, bool isImage);

// True for DRIVER_OP_SUCCESS; every other driver_return_code_t is a failure.
inline bool CdioOk(driver_return_code_t rc) { return rc == DRIVER_OP_SUCCESS; }
