// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps requests to a web service at most one per interval, as MusicBrainz
// asks of every client (one per second). Each request takes a turn; a turn
// that comes later than the request's deadline is refused at once rather
// than waited for. The clock and the sleep are injected so that tests run
// on a clock of their own without sleeping.
#pragma once

#include <chrono>
#include <functional>

#include "platform/Status.h"
#include "platform/ThreadSafety.h"

namespace sonavel {

using SteadyTime = std::chrono::steady_clock::time_point;

// The clock a client waits by. `sleep` may return early; callers look at
// `now` again after it.
struct WaitClock {
  std::function<SteadyTime()> now;
  std::function<void(std::chrono::steady_clock::duration)> sleep;
};

// std::chrono::steady_clock and std::this_thread::sleep_for.
WaitClock SystemWaitClock();

// Waits until `until` in slices short enough to notice `cancelled` within
// 50 ms. kCancelled when `cancelled` says so (it may be empty); ok at
// `until`.
Status WaitUntil(const WaitClock& clock, SteadyTime until, const std::function<bool()>& cancelled);

// Safe for concurrent use from several threads: turns are handed out in the
// order the calls take the lock.
class RequestPacer {
 public:
  RequestPacer(WaitClock clock, std::chrono::steady_clock::duration interval);
  RequestPacer(const RequestPacer&) = delete;
  RequestPacer& operator=(const RequestPacer&) = delete;

  // Waits for this request's turn. kTimedOut without waiting when the turn
  // falls after `deadline` (the turn is then not taken); kCancelled when
  // `cancelled` says so while waiting (the turn is spent).
  Status Acquire(SteadyTime deadline, const std::function<bool()>& cancelled) EXCLUDES(m_mutex);

  const WaitClock& Clock() const { return m_clock; }

 private:
  const WaitClock m_clock;
  const std::chrono::steady_clock::duration m_interval;
  Mutex m_mutex;
  SteadyTime m_next GUARDED_BY(m_mutex) = {};  // the earliest time of the next turn
};

// The one pacer of this process for musicbrainz.org: one request a second
// on the system clock.
RequestPacer& MusicBrainzPacer();

}  // namespace sonavel
