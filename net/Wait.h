// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting on a descriptor that a deadline bounds and a CancelToken ends.
#pragma once

#include <chrono>

namespace sonavel {

class CancelToken;

using NetClock = std::chrono::steady_clock;

enum class WaitResult { kReady, kTimedOut, kCancelled, kFailed };

// Waits up to timeoutMs (0 or more) for events (POLLIN, POLLOUT) on fd, or
// for cancel (may be null). kFailed leaves poll()'s errno in errno. Cancel
// wins over a ready descriptor. Any thread.
WaitResult WaitForEvent(int fd, short events, long timeoutMs, const CancelToken* cancel);

// Milliseconds left until deadline, rounded up; 0 once it has passed.
long MillisecondsLeft(NetClock::time_point deadline);

}  // namespace sonavel
