// SPDX-License-Identifier: GPL-3.0-or-later
// What went wrong with a connection, whoever saw it (a socket call's errno,
// the resolver, libcurl, the CDDB client's codes), and the one table that
// turns it into the words a user reads. Everything here is pure and may be
// called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/Status.h"

namespace sonavel {

enum class NetError {
  kHostNotFound,
  kRefused,
  kNetUnreachable,
  kHostUnreachable,
  kNetDown,
  kReset,
  kAborted,
  kTimedOut,
  kCancelled,
  kBadReply,            // the peer answered, but nothing usable
  kNoResources,         // memory, buffers, threads
  kTooManySockets,
  kAddressNotAvailable,
  kOther,
};

// errno of socket(), connect(), send(), recv() or poll(); one without a
// match (0 included) is kOther.
NetError NetErrorFromErrno(int err);

// A few words, e.g. "connection refused"; for a message that names the
// code beside them.
const char* NetErrorWords(NetError error);

// A sentence about the server, e.g. "the server db.example:80 refused the
// connection". host is the name asked for, server the host:port connected to.
std::string NetErrorSentence(NetError error, std::string_view host, std::string_view server);

// What a program branches on: kNotFound, kNetworkError, kTimedOut, ...
StatusCode NetErrorCode(NetError error);

// The StatusCode of the error with NetErrorSentence as its message.
Status NetErrorStatus(NetError error, std::string_view host, std::string_view server);

}  // namespace sonavel
