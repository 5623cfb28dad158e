// POSIX sockets behind CCDDBSocket; errno becomes the slot's code here only.
#include "CDDBSocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "LastError.h"

CCDDBSocket::CCDDBSocket(CCDDBSocket&& other) noexcept : m_socket(other.m_socket) {
  other.m_socket = kInvalidSocket;
}

CCDDBSocket& CCDDBSocket::operator=(CCDDBSocket&& other) noexcept {
  if (this != &other) {
    Close();
    m_socket = other.m_socket;
    other.m_socket = kInvalidSocket;
  }
  return *this;
}

bool CCDDBSocket::Create() {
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
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
      lasterror::Set(lasterror::kInvalidArgument);
      return false;
    }
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  if (::connect(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    lasterror::SetFromErrno(errno);
    return false;
  }
  return true;
}

bool CCDDBSocket::WaitReadable(bool& readable, uint32_t timeoutMs) {
  if (m_socket < 0 || m_socket >= FD_SETSIZE) {  // select() cannot watch it
    lasterror::SetFromErrno(m_socket < 0 ? EBADF : EINVAL);
    return false;
  }
  fd_set reads;
  FD_ZERO(&reads);
  FD_SET(m_socket, &reads);
  timeval timeout;
  timeout.tv_sec = time_t(timeoutMs / 1000);
  timeout.tv_usec = suseconds_t(timeoutMs % 1000) * 1000;
  int count = ::select(m_socket + 1, &reads, nullptr, nullptr, &timeout);
  if (count < 0) {
    lasterror::SetFromErrno(errno);
    return false;
  }
  readable = count != 0;
  return true;
}

bool CCDDBSocket::Send(std::string_view data) {
  if (::send(m_socket, data.data(), data.size(), MSG_NOSIGNAL) < 0) {
    lasterror::SetFromErrno(errno);
    return false;
  }
  return true;
}

ssize_t CCDDBSocket::Receive(char* data, size_t size) {
  ssize_t n = ::recv(m_socket, data, size, 0);
  if (n < 0) lasterror::SetFromErrno(errno);
  return n;
}

void CCDDBSocket::Close() {
  if (m_socket != kInvalidSocket) {
    ::close(m_socket);
    m_socket = kInvalidSocket;
  }
}
