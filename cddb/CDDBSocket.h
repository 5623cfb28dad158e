// The one owner of a TCP socket descriptor for a CDDB exchange. Failures leave
// their reason in the calling thread's last-error slot (LastError.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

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

  // A new IPv4 stream socket; false with socket()'s errno in the slot.
  bool Create();
  // Connects to a dotted address, or else to the first IPv4 address of the
  // host name. A name that cannot be resolved (and 255.255.255.255, which is
  // no host) gives WSAEINVAL (10022); a failed connect leaves connect()'s
  // errno, mapped (10061 when refused). Blocks with no time-out of its own.
  bool Connect(const std::string& host, int port);
  // Waits up to timeoutMs for data or the peer's close. False when the wait
  // itself failed (errno in the slot); otherwise true, with readable telling
  // whether something is waiting.
  bool WaitReadable(bool& readable, uint32_t timeoutMs);
  // One send() of the whole text; false with errno in the slot. Never raises
  // SIGPIPE.
  bool Send(std::string_view data);
  // One recv() of at most size bytes: the count, 0 when the peer closed, or
  // -1 with errno in the slot.
  ssize_t Receive(char* data, size_t size);
  // Closes the descriptor if there is one.
  void Close();

  int Handle() const { return m_socket; }

 private:
  int m_socket = kInvalidSocket;
};
