// SPDX-License-Identifier: GPL-3.0-or-later
// The call order of one TrackEncoder (Begin, then Encode any number of times,
// then Finish) and its first failure, which every later call repeats. Shared
// by the encoders so that they answer misuse and failures alike.
#pragma once

#include <string>
#include <utility>

namespace sonavel {

class EncoderCalls {
 public:
  enum class Stage { New, Encoding, Done, Failed };

  // `name` starts the misuse messages, e.g. "FLAC encoder".
  explicit EncoderCalls(const char* name) : m_name(name) {}

  // Records the first failure and gives it in `error`; returns false.
  bool Fail(std::string text, std::string& error) {
    if (m_error.empty()) m_error = std::move(text);
    error = m_error;
    return false;
  }

  // For Encode and Finish outside the Encoding stage: the first failure, or
  // what the call order got wrong.
  bool NotEncoding(std::string& error) {
    if (stage == Stage::Failed && !m_error.empty()) return Fail(m_error, error);
    return Fail(std::string(m_name) +
                    (stage == Stage::New ? ": audio before Begin" : ": stream already finished"),
                error);
  }

  Stage stage = Stage::New;

 private:
  const char* m_name;
  std::string m_error;
};

}  // namespace sonavel
