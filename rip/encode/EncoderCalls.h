// SPDX-License-Identifier: GPL-3.0-or-later
// The call order of one TrackEncoder (Begin, then Encode any number of times,
// then Finish) and its first failure, which every later call repeats. Shared
// by the encoders so that they answer misuse and failures alike.
#pragma once

#include <string>
#include <utility>

#include "platform/Status.h"

namespace sonavel {

class EncoderCalls {
 public:
  enum class Stage { New, Encoding, Done, Failed };

  // `name` starts the misuse messages, e.g. "FLAC encoder".
  explicit EncoderCalls(const char* name) : m_name(name) {}

  // Records the first failure and returns it. REQUIRES: !status.ok().
  Status Fail(Status status) {
    if (m_failure.ok()) m_failure = std::move(status);
    return m_failure;
  }

  // For Encode and Finish outside the Encoding stage: the first failure, or
  // what the call order got wrong.
  Status NotEncoding() {
    if (stage == Stage::Failed && !m_failure.ok()) return m_failure;
    return Fail(Status::Internal(std::string(m_name) +
                                 (stage == Stage::New ? ": audio before Begin" : ": stream already finished")));
  }

  Stage stage = Stage::New;

 private:
  const char* m_name;
  Status m_failure;
};

}  // namespace sonavel
