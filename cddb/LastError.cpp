// SPDX-License-Identifier: GPL-3.0-or-later
#include "cddb/LastError.h"

#include <cerrno>
#include <string>

namespace sonavel {

namespace lasterror {
namespace {
// thread_local, so failures on one thread never overwrite another thread's reason. Each new thread
// starts at 0.
thread_local int t_lastError = 0;
}

int Get() { return t_lastError; }
void Set(int code) { t_lastError = code; }

int FromErrno(int err) {
  switch (err) {
    case EINTR: return kInterrupted;
    case EINVAL: return kInvalidArgument;
    // The per-process and the system-wide descriptor limits share one code.
    case EMFILE: case ENFILE: return kTooManySockets;
    case EAGAIN: return kWouldBlock;
    case EPROTONOSUPPORT: return kProtoNotSupported;
    case EAFNOSUPPORT: return kAddressFamily;
    case EADDRINUSE: return kAddressInUse;
    case EADDRNOTAVAIL: return kAddrNotAvailable;
    case ENETDOWN: return kNetDown;
    case ENETUNREACH: return kNetUnreachable;
    case ECONNABORTED: return kConnAborted;
    // Writing to a peer that has closed (EPIPE) is reported like a reset.
    case ECONNRESET: case EPIPE: return kConnReset;
    case ENOBUFS: case ENOMEM: return kNoBuffers;
    case ENOTCONN: return kNotConnected;
    case ETIMEDOUT: return kTimedOut;
    case ECONNREFUSED: return kConnRefused;
    case EHOSTUNREACH: return kHostUnreachable;
    // An unmatched errno is returned unchanged rather than mapped.
    default: return err;
  }
}

void SetFromErrno(int err) { Set(FromErrno(err)); }

// kInterrupted, which the socket code sets on cancel, maps to kCancelled.
NetError ToNetError(int code) {
  switch (code) {
    case kInvalidArgument: return NetError::kHostNotFound;
    case kProtoNotSupported: return NetError::kBadReply;
    case kTimedOut: return NetError::kTimedOut;
    case kConnRefused: return NetError::kRefused;
    case kNetUnreachable: return NetError::kNetUnreachable;
    case kHostUnreachable: return NetError::kHostUnreachable;
    case kConnReset: return NetError::kReset;
    case kConnAborted: return NetError::kAborted;
    case kNetDown: return NetError::kNetDown;
    case kNoBuffers: return NetError::kNoResources;
    case kTooManySockets: return NetError::kTooManySockets;
    case kInterrupted: return NetError::kCancelled;
    case kAddrNotAvailable: return NetError::kAddressNotAvailable;
    default: return NetError::kOther;
  }
}

// For example, code 10061 with message "connect" gives "connect (error 10061: " followed by
// kRefused's words and ")".
Status ToStatus(int code, std::string_view message) {
  const NetError error = ToNetError(code);
  return Status(NetErrorCode(error), std::string(message) + " (error " + std::to_string(code) + ": " +
                                  NetErrorWords(error) + ")");
}

}  // namespace lasterror

}  // namespace sonavel
