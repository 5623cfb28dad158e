// SPDX-License-Identifier: GPL-3.0-or-later
// The per-thread last-error slot that the lookup client leaves its reason in.
// The codes keep their Winsock numbers, so callers and messages can rely on
// them; they stay inside the CDDB client and become a Status (or words) at
// its edge, through ToNetError.
#pragma once

#include "net/NetError.h"
#include "platform/Status.h"

namespace sonavel {

namespace lasterror {

constexpr int kInvalidArgument = 10022;     // WSAEINVAL: host cannot be resolved
constexpr int kWouldBlock = 10035;          // WSAEWOULDBLOCK
constexpr int kProtoNotSupported = 10043;   // WSAEPROTONOSUPPORT: bad or no reply
constexpr int kAddressFamily = 10047;       // WSAEAFNOSUPPORT
constexpr int kAddressInUse = 10048;        // WSAEADDRINUSE
constexpr int kAddrNotAvailable = 10049;    // WSAEADDRNOTAVAIL
constexpr int kNetDown = 10050;             // WSAENETDOWN
constexpr int kNetUnreachable = 10051;      // WSAENETUNREACH
constexpr int kConnAborted = 10053;         // WSAECONNABORTED
constexpr int kConnReset = 10054;           // WSAECONNRESET
constexpr int kNoBuffers = 10055;           // WSAENOBUFS
constexpr int kNotConnected = 10057;        // WSAENOTCONN
constexpr int kTimedOut = 10060;            // WSAETIMEDOUT
constexpr int kConnRefused = 10061;         // WSAECONNREFUSED
constexpr int kHostUnreachable = 10065;     // WSAEHOSTUNREACH
constexpr int kTooManySockets = 10024;      // WSAEMFILE
constexpr int kInterrupted = 10004;         // WSAEINTR

// Value of the calling thread's slot; 0 until something sets it.
int Get();
void Set(int code);

// Maps a POSIX errno from socket(), connect(), send(), recv() or select() to
// the matching code above; an errno without a match maps to itself.
int FromErrno(int err);
// Set(FromErrno(err)).
void SetFromErrno(int err);

// What a code means, for net/NetError.h's words: 10043 is a reply that did
// not arrive whole or cannot be used (kBadReply); codes without a match
// (0 included) are kOther.
NetError ToNetError(int code);
// The code as a Status: the table's StatusCode for it and the given message
// followed by the code and its words, e.g. "message (error 10061:
// connection refused)". REQUIRES: code != 0.
Status ToStatus(int code, std::string_view message);

}  // namespace lasterror

}  // namespace sonavel
