// SPDX-License-Identifier: GPL-3.0-or-later
// The one owner of a TCP socket descriptor for a CDDB exchange. Failures leave
// their reason in the calling thread's last-error slot (LastError.h).
//
// Every call that can wait (Connect with its name look-up, Send,
// WaitReadable) stops at the socket's deadline with 10060 and, as soon as its
// cancel token fires, with 10004. Without SetLimits there is no deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "net/Wait.h"

namespace sonavel {

class CancelToken;

class CCDDBSocket {
 public:
  static constexpr int kInvalidSocket = -1;

  CCDDBSocket() = default;
  // Takes ownership of an open stream descriptor.
  explicit CCDDBSocket(int fd) : m_socket(fd) {}
  CCDDBSocket(const CCDDBSocket&) = delete;
  CCDDBSocket& operator=(const CCDDBSocket&) = delete;
  CCDDBSocket(CCDDBSocket&& other) noexcept;
  CCDDBSocket& operator=(CCDDBSocket&& other) noexcept;
  ~CCDDBSocket() { Close(); }

  // The deadline and the cancel token (may be null; must outlive the
  // socket's use) of every later call.
  void SetLimits(NetClock::time_point deadline, const CancelToken* cancel);
  bool DeadlinePassed() const { return MillisecondsLeft(m_deadline) == 0; }
  bool Cancelled() const;

  // A new IPv4 stream socket; false with socket()'s errno in the slot.
  bool Create();
  // Connects to a dotted address, or else to the first IPv4 address of the
  // host name, looked up on a helper thread (net/Resolve.h). A name that
  // cannot be resolved (and 255.255.255.255, which is no host) gives
  // WSAEINVAL (10022); a failed connect leaves connect()'s errno, mapped
  // (10061 when refused). The connect itself is non-blocking and waits only
  // until the deadline; the socket stays non-blocking afterwards.
  bool Connect(const std::string& host, int port);
  // Waits up to timeoutMs, but not past the deadline, for data or the peer's
  // close. False when the wait itself failed (errno in the slot), when the
  // deadline has passed (10060) or on cancel (10004); otherwise true, with
  // readable telling whether something is waiting.
  bool WaitReadable(bool& readable, uint32_t timeoutMs);
  // Sends the whole text, waiting for room until the deadline; false with
  // errno (or 10060, 10004) in the slot. Never raises SIGPIPE.
  bool Send(std::string_view data);
  // One recv() of at most size bytes that does not wait: the count, 0 when
  // the peer closed, or -1 with errno in the slot (10035 when nothing is there).
  ssize_t Receive(char* data, size_t size);
  // Closes the descriptor if there is one.
  void Close();

  int Handle() const { return m_socket; }

 private:
  int m_socket = kInvalidSocket;
  NetClock::time_point m_deadline = NetClock::time_point::max();
  const CancelToken* m_cancel = nullptr;
};

}  // namespace sonavel
