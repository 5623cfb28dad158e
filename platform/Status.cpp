// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Status.h"

#include <cerrno>
#include <cstring>

namespace sonavel {

Status ErrnoStatus(int err, std::string_view context) {
  StatusCode code = StatusCode::kIoError;
  switch (err) {
    case ENOSPC:
    case EDQUOT: code = StatusCode::kNoSpace; break;
    case ENOENT: code = StatusCode::kNotFound; break;
    case EEXIST: code = StatusCode::kAlreadyExists; break;
    case EINTR:
    case ECANCELED: code = StatusCode::kCancelled; break;
    case ETIMEDOUT: code = StatusCode::kTimedOut; break;
    case EINVAL: code = StatusCode::kInvalidArgument; break;
    default: break;
  }
  // err 0 gets the text "unknown error" in place of strerror(0).
  std::string text = err ? std::strerror(err) : "unknown error";
  // With a path as context the message reads "path: reason", and the code stays the one chosen
  // above.
  if (!context.empty()) text = std::string(context) + ": " + text;
  return Status(code, std::move(text));
}

}  // namespace sonavel
