// SPDX-License-Identifier: GPL-3.0-or-later
// Name look-up with a deadline and a cancel, for the socket clients.
#pragma once

#include <netinet/in.h>

#include <string>

#include "net/Wait.h"
#include "platform/Status.h"

namespace sonavel {

class CancelToken;

// The first IPv4 address of a host name. getaddrinfo() cannot be stopped, so
// it runs on a detached helper thread that owns a share of the result; this
// call waits for it until deadline or cancel and then leaves it to finish on
// its own (the system resolver's time-outs bound it). Any thread. On failure
// out is untouched and the status is kNotFound (no such host), kTimedOut
// (deadline), kCancelled, or kUnavailable (too many abandoned look-ups still
// running, or no thread could be started).
Status ResolveIPv4(const std::string& host, NetClock::time_point deadline, const CancelToken* cancel, in_addr& out);

}  // namespace sonavel
