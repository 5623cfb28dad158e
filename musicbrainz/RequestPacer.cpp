// SPDX-License-Identifier: GPL-3.0-or-later
#include "musicbrainz/RequestPacer.h"

#include <algorithm>
#include <thread>

namespace sonavel {

WaitClock SystemWaitClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); }};
}

Status WaitUntil(const WaitClock& clock, SteadyTime until, const std::function<bool()>& cancelled) {
  constexpr auto kSlice = std::chrono::milliseconds(50);
  for (;;) {
    // The cancel is checked before the time, so a token already set gives kCancelled even when
    // until has passed.
    if (cancelled && cancelled()) return Status::Cancelled();
    const SteadyTime now = clock.now();
    if (now >= until) return Status::Ok();
    // Each pass sleeps at most 50 ms; because sleep may return early, the loop reads the clock
    // again each time.
    clock.sleep(std::min<std::chrono::steady_clock::duration>(until - now, kSlice));
  }
}

RequestPacer::RequestPacer(WaitClock clock, std::chrono::steady_clock::duration interval)
    : m_clock(std::move(clock)), m_interval(interval) {}

Status RequestPacer::Acquire(SteadyTime deadline, const std::function<bool()>& cancelled) {
  SteadyTime turn;
  {
    MutexLock lock(m_mutex);
    // With a 1 s interval, calls at 0, 0.2 and 0.3 s get turns at 0, 1 and 2 s.
    turn = std::max(m_clock.now(), m_next);
    // A refusal returns before m_next moves, so the refused turn stays free for another caller.
    if (turn > deadline) return Status::TimedOut("no turn to ask the server before the deadline");
    m_next = turn + m_interval;
  }
  // The wait runs outside the lock, so other callers can take later turns meanwhile.
  return WaitUntil(m_clock, turn, cancelled);
}

RequestPacer& MusicBrainzPacer() {
  static RequestPacer pacer(SystemWaitClock(), std::chrono::seconds(1));
  return pacer;
}

}  // namespace sonavel
