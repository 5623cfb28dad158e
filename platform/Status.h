// SPDX-License-Identifier: GPL-3.0-or-later
// The core's one error type: a code for the program to branch on and a
// message for the user to read. Every library's failures are turned into a
// Status at its boundary (errno: ErrnoStatus; sockets and HTTP: net/;
// libcdio, LAME, libFLAC, libopusenc: their wrappers). Library code returns a
// Status or a StatusOr<T> and never prints.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sonavel {

enum class StatusCode {
  kOk = 0,
  kCancelled,         // the user (or a signal) asked to stop
  kInvalidArgument,   // bad input: a setting, an option, a malformed text
  kNotFound,          // no such drive, file, entry or match
  kAlreadyExists,     // a name is taken
  kIoError,           // a read or write of a file or device failed
  kNoSpace,           // the file system is full
  kNetworkError,      // the peer cannot be reached or the connection broke
  kTimedOut,          // a deadline passed
  kProtocolError,     // the peer answered, but not as its protocol says
  kUnavailable,       // the service answered that it cannot serve now
  kInternal,          // a library failed in a way the program does not expect
};

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // REQUIRES: code != kOk.
  Status(StatusCode code, std::string message) : m_code(code), m_message(std::move(message)) {
    assert(code != StatusCode::kOk);
  }

  static Status Ok() { return Status(); }
  static Status Cancelled(std::string message = "cancelled") { return {StatusCode::kCancelled, std::move(message)}; }
  static Status InvalidArgument(std::string message) { return {StatusCode::kInvalidArgument, std::move(message)}; }
  static Status NotFound(std::string message) { return {StatusCode::kNotFound, std::move(message)}; }
  static Status IoError(std::string message) { return {StatusCode::kIoError, std::move(message)}; }
  static Status NetworkError(std::string message) { return {StatusCode::kNetworkError, std::move(message)}; }
  static Status TimedOut(std::string message) { return {StatusCode::kTimedOut, std::move(message)}; }
  static Status ProtocolError(std::string message) { return {StatusCode::kProtocolError, std::move(message)}; }
  static Status Unavailable(std::string message) { return {StatusCode::kUnavailable, std::move(message)}; }
  static Status Internal(std::string message) { return {StatusCode::kInternal, std::move(message)}; }

  bool ok() const { return m_code == StatusCode::kOk; }
  StatusCode code() const { return m_code; }
  bool IsCancelled() const { return m_code == StatusCode::kCancelled; }
  // The reason a user reads, e.g. "No space left on device"; empty when ok().
  const std::string& message() const { return m_message; }

  // The same code with "context: " before the message.
  Status WithContext(std::string_view context) const {
    if (ok()) return *this;
    return Status(m_code, std::string(context) + ": " + m_message);
  }

  friend bool operator==(const Status& a, const Status& b) {
    return a.m_code == b.m_code && a.m_message == b.m_message;
  }

 private:
  StatusCode m_code = StatusCode::kOk;
  std::string m_message;
};

// A value or the Status saying why there is none.
//
//   StatusOr<Toc> toc = drive.ReadToc();
//   if (!toc.ok()) return toc.status();
//   Use(*toc);
template <typename T>
class [[nodiscard]] StatusOr {
 public:
  // REQUIRES: !status.ok().
  StatusOr(Status status) : m_status(std::move(status)) { assert(!m_status.ok()); }  // NOLINT: implicit
  StatusOr(T value) : m_value(std::move(value)) {}                                  // NOLINT: implicit

  bool ok() const { return m_status.ok(); }
  const Status& status() const { return m_status; }

  // REQUIRES: ok().
  T& value() & { assert(ok()); return *m_value; }
  const T& value() const& { assert(ok()); return *m_value; }
  T&& value() && { assert(ok()); return std::move(*m_value); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  Status m_status;
  std::optional<T> m_value;
};

// The one table from errno to a Status: ENOSPC and EDQUOT are kNoSpace,
// ENOENT kNotFound, EEXIST kAlreadyExists, EINTR/ECANCELED kCancelled,
// ETIMEDOUT kTimedOut, others kIoError. The message is the system's text
// ("No space left on device"), after "context: " when a context is given.
Status ErrnoStatus(int err, std::string_view context = {});

}  // namespace sonavel
