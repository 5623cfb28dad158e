// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/CancelToken.h"

namespace sonavel {

namespace {
// A token without a descriptor is checked at least this often.
constexpr long kPollSliceMs = 20;  // cancel check interval when the token has no descriptor
}

long MillisecondsLeft(NetClock::time_point deadline) {
  // Rounding up keeps 0.3 ms left from reading as 0, which would end a wait early.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - NetClock::now()).count();
  return left > 0 ? long(left) : 0;
}

WaitResult WaitForEvent(int fd, short events, long timeoutMs, const CancelToken* cancel) {
  timeoutMs = std::clamp(timeoutMs, 0L, 86400000L);  // no deadline: a day at a time
  const NetClock::time_point end = NetClock::now() + std::chrono::milliseconds(timeoutMs);
  const int cancelFd = cancel ? cancel->Handle() : -1;
  for (;;) {
    if (cancel && cancel->IsCancelled()) return WaitResult::kCancelled;
    long left = MillisecondsLeft(end);
    // With no descriptor to poll, poll only sleeps for a slice before IsCancelled is read again.
    if (cancel && cancelFd < 0 && left > kPollSliceMs) left = kPollSliceMs;
    pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    int count = ::poll(fds, cancelFd >= 0 ? 2 : 1, int(left));
    if (count < 0) {
      if (errno == EINTR) continue;
      return WaitResult::kFailed;
    }
    // Checked again after poll, so cancel wins even when fd is also ready.
    if (cancel && cancel->IsCancelled()) return WaitResult::kCancelled;
    if (count > 0 && fds[0].revents) return WaitResult::kReady;
    if (NetClock::now() >= end) return WaitResult::kTimedOut;
  }
}

}  // namespace sonavel
