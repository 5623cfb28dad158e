// SPDX-License-Identifier: GPL-3.0-or-later
// A request to stop one piece of work (a network exchange, a rip), made from
// any thread and seen at once by the thread that runs it: a rip polls
// IsCancelled before each read; network waits watch Handle() beside the
// socket, so a blocked wait ends as soon as Cancel is called.
#pragma once

#include <atomic>

namespace sonavel {

class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Any thread, any number of times; never blocks.
  void Cancel();
  bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
  // A descriptor that becomes readable on Cancel and stays so; -1 when none
  // could be made, and then waits poll IsCancelled in short slices.
  int Handle() const { return m_fd; }

 private:
  std::atomic<bool> m_cancelled{false};
  int m_fd = -1;
};

}  // namespace sonavel
