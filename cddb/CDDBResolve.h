// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting that a deadline bounds and a CancelToken ends, for the transport.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <string>

namespace sonavel {

class CancelToken;

using LookupClock = std::chrono::steady_clock;

enum class WaitResult { kReady, kTimedOut, kCancelled, kFailed };

// Waits up to timeoutMs (0 or more) for events (POLLIN, POLLOUT) on fd, or
// for cancel (may be null). kFailed leaves poll()'s errno in the slot.
// Cancel wins over a ready descriptor.
WaitResult WaitForEvent(int fd, short events, long timeoutMs, const CancelToken* cancel);

// Milliseconds left until deadline, rounded up; 0 once it has passed.
long MillisecondsLeft(LookupClock::time_point deadline);

// The first IPv4 address of a host name. getaddrinfo() cannot be stopped, so
// it runs on a detached helper thread that owns a share of the result; this
// call waits for it until deadline or cancel and then leaves it to finish on
// its own (the system resolver's time-outs bound it). 0 on success, else the
// slot code to report: 10022 (not found), 10060 (deadline), 10004
// (cancelled), 10055 (too many abandoned look-ups still running, or no thread).
int ResolveIPv4(const std::string& host, LookupClock::time_point deadline, const CancelToken* cancel, in_addr& out);

}  // namespace sonavel
