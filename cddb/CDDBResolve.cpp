// SPDX-License-Identifier: GPL-3.0-or-later
#include "cddb/CDDBResolve.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "cddb/CancelToken.h"
#include "platform/LastError.h"

namespace sonavel {

namespace {

// Without a cancel descriptor, WaitForEvent wakes at least this often to re-check IsCancelled, so
// a 1000 ms wait becomes about 50 polls of 20 ms.
constexpr long kPollSliceMs = 20;        // cancel check interval when the token has no descriptor
constexpr int kMaxAbandonedLookups = 16;  // helper threads still inside getaddrinfo()

// Counts helper threads that were started and have not yet finished, including those whose caller
// has stopped waiting. ResolveIPv4 raises it before it starts a thread, and each thread lowers it
// as its last step.
std::atomic<int> g_running{0};

// Shared by the waiting caller and the helper thread; the last owner frees it.
struct Resolution {
  // The helper writes 1 here only after found and address are set, so POLLIN on it means the
  // result is final.
  int fd = -1;  // eventfd, readable once done
  // Guards found and address, which the helper writes and the caller reads.
  std::mutex mutex;
  bool found = false;
  in_addr address{};
  // Runs with the last shared_ptr, whether the caller or the detached helper drops it last, so the
  // eventfd stays open for a late write.
  ~Resolution() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

long MillisecondsLeft(LookupClock::time_point deadline) {
  // Rounding up keeps a remainder such as 0.3 ms from reading as 0, so a wait with time left is
  // not reported as already timed out.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - LookupClock::now()).count();
  return left > 0 ? long(left) : 0;
}

WaitResult WaitForEvent(int fd, short events, long timeoutMs, const CancelToken* cancel) {
  // A negative timeout becomes 0, which polls once and then reports kTimedOut unless something is
  // already pending.
  timeoutMs = std::clamp(timeoutMs, 0L, 86400000L);  // no deadline: a day at a time
  const LookupClock::time_point end = LookupClock::now() + std::chrono::milliseconds(timeoutMs);
  const int cancelFd = cancel ? cancel->Handle() : -1;
  for (;;) {
    if (cancel && cancel->IsCancelled()) return WaitResult::kCancelled;
    long left = MillisecondsLeft(end);
    // A token without a descriptor cannot wake poll, so the wait is cut into 20 ms slices to
    // notice cancel within one slice.
    if (cancel && cancelFd < 0 && left > kPollSliceMs) left = kPollSliceMs;
    pollfd fds[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    int count = ::poll(fds, cancelFd >= 0 ? 2 : 1, int(left));
    if (count < 0) {
      if (errno == EINTR) continue;
      lasterror::SetFromErrno(errno);
      return WaitResult::kFailed;
    }
    // Checked again after poll, so a cancel that arrives during the wait wins over a descriptor
    // that became ready at the same moment.
    if (cancel && cancel->IsCancelled()) return WaitResult::kCancelled;
    // Only fd's own revents count. A readable cancel descriptor without IsCancelled loops again.
    if (count > 0 && fds[0].revents) return WaitResult::kReady;
    // A slice that ran out before end loops back instead of reporting a time-out.
    if (LookupClock::now() >= end) return WaitResult::kTimedOut;
  }
}

int ResolveIPv4(const std::string& host, LookupClock::time_point deadline, const CancelToken* cancel, in_addr& out) {
  auto shared = std::make_shared<Resolution>();
  shared->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (shared->fd < 0) return lasterror::kNoBuffers;
  // fetch_add returns the old count, so the call that finds 16 already running is refused, and its
  // increment is undone.
  if (g_running.fetch_add(1) >= kMaxAbandonedLookups) {
    --g_running;
    return lasterror::kNoBuffers;
  }
  try {
    // The thread holds its own copy of host and a share of Resolution, so both stay valid after
    // this call returns on deadline or cancel.
    std::thread([shared, host] {
      addrinfo hints;
      std::memset(&hints, 0, sizeof hints);
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found;
      {
        std::lock_guard lock(shared->mutex);
        shared->found = ok;
        // Only the first entry is kept. The hints ask for AF_INET, so ai_addr is read as a
        // sockaddr_in.
        if (ok) shared->address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
      }
      if (found) ::freeaddrinfo(found);
      uint64_t one = 1;
      // Written after the lock is released, so a caller woken by it finds found and address
      // complete.
      ssize_t ignored = ::write(shared->fd, &one, sizeof one);
      (void)ignored;
      --g_running;
    }).detach();
  } catch (const std::system_error&) {
    // The std::thread was never created, so no helper will lower the count.
    --g_running;
    return lasterror::kNoBuffers;
  }

  // On any result but kReady, the helper keeps running and drops its share when getaddrinfo
  // returns.
  switch (WaitForEvent(shared->fd, POLLIN, MillisecondsLeft(deadline), cancel)) {
    case WaitResult::kReady: break;
    case WaitResult::kCancelled: return lasterror::kInterrupted;
    case WaitResult::kTimedOut: return lasterror::kTimedOut;
    case WaitResult::kFailed: return lasterror::Get();
  }
  std::lock_guard lock(shared->mutex);
  if (!shared->found) return lasterror::kInvalidArgument;
  out = shared->address;
  return 0;
}

}  // namespace sonavel
