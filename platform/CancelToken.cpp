// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CancelToken.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace sonavel {

CancelToken::CancelToken() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelToken::~CancelToken() {
  if (m_fd >= 0) ::close(m_fd);
}

void CancelToken::Cancel() {
  m_cancelled.store(true, std::memory_order_release);
  if (m_fd >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(m_fd, &one, sizeof one);  // only fails when the counter is full, still readable
    (void)ignored;
  }
}

}  // namespace sonavel
