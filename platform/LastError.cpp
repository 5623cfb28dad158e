// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LastError.h"

#include <cerrno>

namespace sonavel {

namespace lasterror {
namespace {
// Each thread has its own copy, starting at 0, so Set on one thread never changes what Get returns
// on another.
thread_local int t_lastError = 0;
}

int Get() { return t_lastError; }
void Set(int code) { t_lastError = code; }

// Several errno values share one code: EMFILE and ENFILE, ECONNRESET and EPIPE, ENOBUFS and
// ENOMEM. An errno not listed is returned as it is, so callers see either a mapped constant or the
// raw errno.
int FromErrno(int err) {
  switch (err) {
    case EINTR: return kInterrupted;
    case EINVAL: return kInvalidArgument;
    case EMFILE: case ENFILE: return kTooManySockets;
    case EAGAIN: return kWouldBlock;
    case EPROTONOSUPPORT: return kProtoNotSupported;
    case EAFNOSUPPORT: return kAddressFamily;
    case EADDRINUSE: return kAddressInUse;
    case EADDRNOTAVAIL: return kAddrNotAvailable;
    case ENETDOWN: return kNetDown;
    case ENETUNREACH: return kNetUnreachable;
    case ECONNABORTED: return kConnAborted;
    case ECONNRESET: case EPIPE: return kConnReset;
    case ENOBUFS: case ENOMEM: return kNoBuffers;
    case ENOTCONN: return kNotConnected;
    case ETIMEDOUT: return kTimedOut;
    case ECONNREFUSED: return kConnRefused;
    case EHOSTUNREACH: return kHostUnreachable;
    default: return err;
  }
}

void SetFromErrno(int err) { Set(FromErrno(err)); }

}  // namespace lasterror

}  // namespace sonavel
