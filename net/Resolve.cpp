// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/Resolve.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/CancelToken.h"
#include "net/NetError.h"
#include "platform/ThreadSafety.h"

namespace sonavel {

namespace {

// Once this many helper threads are still running, a new look-up is refused with kUnavailable.
constexpr int kMaxAbandonedLookups = 16;  // helper threads still inside getaddrinfo()

// Counts helper threads started and not yet ended, across all callers.
std::atomic<int> g_running{0};

// Shared by the waiting caller and the helper thread; the last owner frees it.
struct Resolution {
  // The helper writes 1 to it after storing the result, which wakes the caller's WaitForEvent.
  int fd = -1;  // eventfd, readable once done
  Mutex mutex;
  bool found GUARDED_BY(mutex) = false;
  in_addr address GUARDED_BY(mutex) = {};
  // Runs when the last shared_ptr goes, so a helper ending after its caller has returned still
  // writes to an open descriptor.
  ~Resolution() {
    if (fd >= 0) ::close(fd);
  }
};

Status TooBusy() { return Status::Unavailable("too many name look-ups are still running"); }

}  // namespace

Status ResolveIPv4(const std::string& host, NetClock::time_point deadline, const CancelToken* cancel, in_addr& out) {
  auto shared = std::make_shared<Resolution>();
  shared->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->fd < 0) return TooBusy();
  // fetch_add returns the earlier count: with 16 running, the 17th caller sees 16 and undoes its
  // own increment.
  if (g_running.fetch_add(1) >= kMaxAbandonedLookups) {
    --g_running;
    return TooBusy();
  }
  try {
    // The lambda copies both shared and host, so it can outlive this call.
    std::thread([shared, host] {
      addrinfo hints;
      std::memset(&hints, 0, sizeof hints);
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found;
      {
        MutexLock lock(shared->mutex);
        shared->found = ok;
        // The AF_INET hint makes ai_addr a sockaddr_in; only the first result is kept.
        if (ok) shared->address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
      }
      if (found) ::freeaddrinfo(found);
      uint64_t one = 1;
      ssize_t ignored = ::write(shared->fd, &one, sizeof one);
      (void)ignored;
      --g_running;
    }).detach();
  } catch (const std::system_error&) {
    --g_running;
    return TooBusy();
  }

  // On timeout or cancel the helper is left running and later drops its share.
  switch (WaitForEvent(shared->fd, POLLIN, MillisecondsLeft(deadline), cancel)) {
    case WaitResult::kReady: break;
    case WaitResult::kCancelled: return Status::Cancelled(NetErrorWords(NetError::kCancelled));
    case WaitResult::kTimedOut: return Status::TimedOut("the name look-up of " + host + " did not end in time");
    case WaitResult::kFailed: return TooBusy();
  }
  MutexLock lock(shared->mutex);
  // The host serves as both names, giving "cannot find the server <host>".
  if (!shared->found) return NetErrorStatus(NetError::kHostNotFound, host, host);
  out = shared->address;
  return Status::Ok();
}

}  // namespace sonavel
