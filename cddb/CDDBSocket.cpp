// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX sockets behind CCDDBSocket; errno and the resolver's Status become
// the slot's code here only.
#include "cddb/CDDBSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cddb/LastError.h"
#include "platform/CancelToken.h"
#include "net/Resolve.h"

namespace sonavel {

namespace {

// The slot code for a wait that did not become ready; false in every case.
bool WaitFailed(WaitResult result) {
  // Each branch sets at most one code; kReady sets none, and false is returned either way.
  if (result == WaitResult::kTimedOut) lasterror::Set(lasterror::kTimedOut);
  if (result == WaitResult::kCancelled) lasterror::Set(lasterror::kInterrupted);
  if (result == WaitResult::kFailed) lasterror::SetFromErrno(errno);
  return false;
}

// The slot code of a failed name look-up.
int ResolveCode(const Status& status) {
  switch (status.code()) {
    // A name that is not found becomes 10022, the same code Connect gives a host it refuses. Any
    // status not listed becomes 10055.
    case StatusCode::kNotFound: return lasterror::kInvalidArgument;
    case StatusCode::kTimedOut: return lasterror::kTimedOut;
    case StatusCode::kCancelled: return lasterror::kInterrupted;
    default: return lasterror::kNoBuffers;
  }
}

}  // namespace

CCDDBSocket::CCDDBSocket(CCDDBSocket&& other) noexcept
    : m_socket(other.m_socket), m_deadline(other.m_deadline), m_cancel(other.m_cancel) {
  // The moved-from object gives up the descriptor, so its destructor cannot close the one now
  // owned here.
  other.m_socket = kInvalidSocket;
}

CCDDBSocket& CCDDBSocket::operator=(CCDDBSocket&& other) noexcept {
  if (this != &other) {
    // Releases this object's own descriptor first. The self-move check keeps it from closing the
    // descriptor it is about to take.
    Close();
    m_socket = other.m_socket;
    m_deadline = other.m_deadline;
    m_cancel = other.m_cancel;
    other.m_socket = kInvalidSocket;
  }
  return *this;
}

void CCDDBSocket::SetLimits(NetClock::time_point deadline, const CancelToken* cancel) {
  m_deadline = deadline;
  m_cancel = cancel;
}

bool CCDDBSocket::Cancelled() const { return m_cancel && m_cancel->IsCancelled(); }

bool CCDDBSocket::Create() {
  // Closing first means a second Create does not leak the earlier descriptor.
  Close();
  m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_socket < 0) {
    lasterror::SetFromErrno(errno);
    m_socket = kInvalidSocket;
    return false;
  }
  return true;
}

bool CCDDBSocket::Connect(const std::string& host, int port) {
  if (Cancelled()) return WaitFailed(WaitResult::kCancelled);
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(uint16_t(port));
  address.sin_addr.s_addr = ::inet_addr(host.c_str());
  if (address.sin_addr.s_addr == INADDR_NONE) {
    // Not a dotted address, or the all-ones one, which names no host.
    in_addr numeric;
    if (host.empty() || ::inet_aton(host.c_str(), &numeric)) {
      lasterror::Set(lasterror::kInvalidArgument);
      return false;
    }
    // The look-up gets the socket's own deadline and token, so its time counts against the same
    // exchange.
    if (Status resolved = ResolveIPv4(host, m_deadline, m_cancel, address.sin_addr); !resolved.ok()) {
      lasterror::Set(ResolveCode(resolved));
      return false;
    }
  }

  int flags = ::fcntl(m_socket, F_GETFL);
  // The socket is made non-blocking before connect, so the wait below can stop at the deadline or
  // on cancel.
  if (flags < 0 || ::fcntl(m_socket, F_SETFL, flags | O_NONBLOCK) < 0) {
    lasterror::SetFromErrno(errno);
    return false;
  }
  if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // After EINTR a non-blocking connect goes on in the background, so it is waited for just like
  // EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) {
    lasterror::SetFromErrno(errno);
    return false;
  }
  // Writability only means the connect attempt ended. SO_ERROR below tells whether it succeeded.
  WaitResult result = WaitForEvent(m_socket, POLLOUT, MillisecondsLeft(m_deadline), m_cancel);
  if (result != WaitResult::kReady) return WaitFailed(result);
  int error = 0;
  socklen_t length = sizeof error;
  // If getsockopt itself fails, its errno is reported as the connect's failure.
  if (::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error != 0) {
    lasterror::SetFromErrno(error);
    return false;
  }
  return true;
}

bool CCDDBSocket::WaitReadable(bool& readable, uint32_t timeoutMs) {
  if (m_socket < 0) {
    lasterror::SetFromErrno(EBADF);
    return false;
  }
  long left = MillisecondsLeft(m_deadline);
  // Waits for the shorter of the caller's time-out and the deadline; for example, timeoutMs 500
  // with 200 ms left waits 200 ms.
  WaitResult result = WaitForEvent(m_socket, POLLIN, std::min<long>(timeoutMs, left), m_cancel);
  // A time-out with exchange time still left is the caller's own and is not an error. Once the
  // deadline has passed, the same time-out becomes 10060.
  if (result == WaitResult::kTimedOut && !DeadlinePassed()) {
    readable = false;  // the caller's own time-out, with time left in the exchange
    return true;
  }
  if (result != WaitResult::kReady) return WaitFailed(result);
  readable = true;
  return true;
}

bool CCDDBSocket::Send(std::string_view data) {
  while (!data.empty()) {
    // Cancel is checked before every send attempt, not only while waiting for room.
    if (Cancelled()) return WaitFailed(WaitResult::kCancelled);
    // MSG_DONTWAIT keeps each attempt from blocking, and MSG_NOSIGNAL turns a closed peer into
    // EPIPE instead of a signal.
    ssize_t sent = ::send(m_socket, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      // A partial send drops only the bytes that went out, and the loop sends the rest.
      data.remove_prefix(size_t(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lasterror::SetFromErrno(errno);
      return false;
    }
    // Waits for room in the send buffer, then the loop retries.
    WaitResult result = WaitForEvent(m_socket, POLLOUT, MillisecondsLeft(m_deadline), m_cancel);
    if (result != WaitResult::kReady) return WaitFailed(result);
  }
  return true;
}

ssize_t CCDDBSocket::Receive(char* data, size_t size) {
  ssize_t n;
  do {
    n = ::recv(m_socket, data, size, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0) lasterror::SetFromErrno(errno);
  return n;
}

void CCDDBSocket::Close() {
  if (m_socket != kInvalidSocket) {
    ::close(m_socket);
    m_socket = kInvalidSocket;
  }
}

}  // namespace sonavel
