// SPDX-License-Identifier: GPL-3.0-or-later
// Clang's thread-safety attributes, and a mutex that carries them. A field
// that a lock guards says so (GUARDED_BY), a function that needs the lock
// held says REQUIRES; clang's -Wthread-safety then checks every access at
// compile time. Other compilers see plain code.
//
// Mutex wraps std::mutex; MutexLock holds one for a scope (and may let it go
// and take it again inside that scope); CondVar waits on a Mutex the caller
// holds. Safe on any thread, as std::mutex is.
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define SONAVEL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define SONAVEL_THREAD_ATTRIBUTE(x)
#endif

// A type that is a lock (Mutex).
#define CAPABILITY(x) SONAVEL_THREAD_ATTRIBUTE(capability(x))
// A type whose objects hold a lock for their lifetime (MutexLock).
#define SCOPED_CAPABILITY SONAVEL_THREAD_ATTRIBUTE(scoped_lockable)
// The field is read and written only with the lock held.
#define GUARDED_BY(x) SONAVEL_THREAD_ATTRIBUTE(guarded_by(x))
// What the pointer points to is used only with the lock held.
#define PT_GUARDED_BY(x) SONAVEL_THREAD_ATTRIBUTE(pt_guarded_by(x))
// The caller holds the lock(s), and still holds them on return.
#define REQUIRES(...) SONAVEL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// The function takes the lock(s) and returns holding them.
#define ACQUIRE(...) SONAVEL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
// The function lets the lock(s) go.
#define RELEASE(...) SONAVEL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// The caller must not hold the lock(s): the function takes them itself.
#define EXCLUDES(...) SONAVEL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// Of two locks held together, this one is taken first (and that one after).
#define ACQUIRED_BEFORE(...) SONAVEL_THREAD_ATTRIBUTE(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) SONAVEL_THREAD_ATTRIBUTE(acquired_after(__VA_ARGS__))

namespace sonavel {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { m_mutex.lock(); }
  // REQUIRES: this thread holds the lock.
  void Unlock() RELEASE() { m_mutex.unlock(); }

 private:
  friend class CondVar;
  std::mutex m_mutex;
};

// Holds `mutex` from construction to destruction. Unlock and Lock let it go
// for a stretch of the scope; the destructor unlocks only what is held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~MutexLock() RELEASE() {
    if (m_held) m_mutex.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // REQUIRES: held.
  void Unlock() RELEASE() {
    m_held = false;
    m_mutex.Unlock();
  }
  // REQUIRES: not held.
  void Lock() ACQUIRE() {
    m_mutex.Lock();
    m_held = true;
  }

 private:
  Mutex& m_mutex;
  bool m_held = true;
};

// A condition variable for a Mutex. Wait lets the mutex go while it sleeps
// and holds it again when it returns; it may return without a notify, so
// callers wait in a loop on their condition.
class CondVar {
 public:
  void Wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> lock(mutex.m_mutex, std::adopt_lock);
    m_cv.wait(lock);
    lock.release();  // still held, by the caller
  }
  void NotifyAll() { m_cv.notify_all(); }

 private:
  std::condition_variable m_cv;
};

}  // namespace sonavel
