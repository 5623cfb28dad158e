// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/NetError.h"

#include <cerrno>

namespace sonavel {

namespace {

// One row for each NetError: the StatusCode a program branches on, the few words NetErrorWords
// returns, and the two halves of the sentence NetErrorSentence builds around a name.
struct Row {
  NetError error;
  StatusCode code;
  const char* words;
  // The sentence: before, then the server (or for the host-not-found row
  // the host), then after.
  const char* before;
  // For example, kRefused with server "db.example:80" reads "the server db.example:80 refused the
  // connection"; rows with an empty after end on the name.
  const char* after;
};

// clang-format off
constexpr Row kTable[] = {
    {NetError::kHostNotFound,        StatusCode::kNotFound,     "host not found",                  "cannot find the server ", ""},
    {NetError::kRefused,             StatusCode::kNetworkError, "connection refused",              "the server ", " refused the connection"},
    {NetError::kNetUnreachable,      StatusCode::kNetworkError, "network unreachable",             "the server ", " cannot be reached"},
    {NetError::kHostUnreachable,     StatusCode::kNetworkError, "host unreachable",                "the server ", " cannot be reached"},
    {NetError::kNetDown,             StatusCode::kNetworkError, "network down",                    "the server ", " cannot be reached"},
    {NetError::kReset,               StatusCode::kNetworkError, "connection reset",                "the server ", " reset the connection"},
    {NetError::kAborted,             StatusCode::kNetworkError, "connection aborted",              "the server ", " reset the connection"},
    {NetError::kTimedOut,            StatusCode::kTimedOut,     "timed out",                       "the server ", " did not answer"},
    {NetError::kCancelled,           StatusCode::kCancelled,    "cancelled",                       "the request to ", " was cancelled"},
    {NetError::kBadReply,            StatusCode::kProtocolError, "no usable reply from the server", "no usable reply from the server ", ""},
    {NetError::kNoResources,         StatusCode::kInternal,     "out of memory or resources",      "out of memory or resources for a connection to ", ""},
    {NetError::kTooManySockets,      StatusCode::kInternal,     "too many open sockets",           "too many open sockets for a connection to ", ""},
    {NetError::kAddressNotAvailable, StatusCode::kNetworkError, "address not available",           "no local address can reach the server ", ""},
    {NetError::kOther,               StatusCode::kNetworkError, "socket error",                    "network error with ", ""},
};
// clang-format on

const Row& Find(NetError error) {
  // A linear search over the table's fourteen rows, so the rows need not follow the enum's order.
  for (const Row& row : kTable)
    if (row.error == error) return row;
  // An error without a row falls back to the last row, so kOther must stay last for that fallback
  // to read "network error with".
  return kTable[std::size(kTable) - 1];
}

}  // namespace

// Several errno values share one NetError, so the table needs no row for each errno value.
NetError NetErrorFromErrno(int err) {
  switch (err) {
    case ECONNREFUSED: return NetError::kRefused;
    case ENETUNREACH: return NetError::kNetUnreachable;
    case EHOSTUNREACH: return NetError::kHostUnreachable;
    case ENETDOWN: return NetError::kNetDown;
    case ECONNRESET:
    // EPIPE, from a send to a peer that has closed, reads as a reset, like ECONNRESET.
    case EPIPE: return NetError::kReset;
    case ECONNABORTED: return NetError::kAborted;
    case ETIMEDOUT: return NetError::kTimedOut;
    case EINTR:
    // An interrupted call (EINTR) is reported as cancelled, the same as ECANCELED.
    case ECANCELED: return NetError::kCancelled;
    case ENOBUFS:
    // ENOBUFS and ENOMEM both become kNoResources, whose StatusCode is kInternal rather than
    // kNetworkError.
    case ENOMEM: return NetError::kNoResources;
    case EMFILE:
    case ENFILE: return NetError::kTooManySockets;
    case EADDRNOTAVAIL: return NetError::kAddressNotAvailable;
    default: return NetError::kOther;
  }
}

const char* NetErrorWords(NetError error) { return Find(error).words; }

StatusCode NetErrorCode(NetError error) { return Find(error).code; }

// Only kHostNotFound names host; every other error names server. For example, kHostNotFound with
// host "db.example" gives "cannot find the server db.example".
std::string NetErrorSentence(NetError error, std::string_view host, std::string_view server) {
  const Row& row = Find(error);
  return std::string(row.before) + std::string(error == NetError::kHostNotFound ? host : server) + row.after;
}

Status NetErrorStatus(NetError error, std::string_view host, std::string_view server) {
  return Status(Find(error).code, NetErrorSentence(error, host, server));
}

}  // namespace sonavel
