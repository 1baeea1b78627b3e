// The component's locks, annotated for clang's thread-safety analysis (-Wthread-safety): a
// field marked GUARDED_BY(lock) may be touched only with that lock held, a function marked
// REQUIRES(lock) only be called with it held, one marked EXCLUDES(lock) only without it. A
// lock declared ACQUIRED_AFTER(other) may be taken while `other` is held, never the other way
// round (checked with -Wthread-safety-beta, where one function takes both).
// Locks are taken by scoped guards (below, and omx_vdec::framer_step). Other compilers see plain
// std::mutex and std::shared_mutex; the macros expand to nothing there.
#ifndef HARLOW_COMPONENT_ANNOTATED_MUTEX_H
#define HARLOW_COMPONENT_ANNOTATED_MUTEX_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define HARLOW_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HARLOW_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) HARLOW_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY HARLOW_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) HARLOW_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) HARLOW_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) HARLOW_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) HARLOW_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) HARLOW_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) HARLOW_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) HARLOW_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) HARLOW_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) HARLOW_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) HARLOW_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) HARLOW_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) HARLOW_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) HARLOW_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) HARLOW_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS HARLOW_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace harlow {

class CondVar;

// A non-recursive mutex.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }

 private:
  friend class CondVar;
  std::mutex m_mutex;
};

// A mutex that readers share and a writer holds alone.
class CAPABILITY("shared_mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { m_mutex.lock(); }
  void unlock() RELEASE() { m_mutex.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }

 private:
  std::shared_mutex m_mutex;
};

// Holds a Mutex from construction to the end of the scope.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~MutexLock() RELEASE() { m_mutex.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_mutex;
};

// Holds a SharedMutex shared from construction to the end of the scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : m_mutex(mutex) {
    m_mutex.lock_shared();
  }
  ~ReaderLock() RELEASE() { m_mutex.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& m_mutex;
};

// Holds a SharedMutex alone from construction to the end of the scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~WriterLock() RELEASE() { m_mutex.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& m_mutex;
};

// A condition variable waited on with a Mutex held (by a MutexLock of the caller). The wait
// lets the mutex go while it sleeps and holds it again when it returns; callers test their
// condition in a loop around it, since a wake-up may come without a change.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void wait(Mutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.m_mutex, std::adopt_lock);
    m_cv.wait(held);
    held.release();  // still held: the caller's guard lets it go
  }
  // False when `deadline` passed first.
  bool wait_until(Mutex& mutex, std::chrono::steady_clock::time_point deadline)
      REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.m_mutex, std::adopt_lock);
    const bool woken = m_cv.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return woken;
  }
  void notify_all() { m_cv.notify_all(); }

 private:
  std::condition_variable m_cv;
};

}  // namespace harlow

#endif  // HARLOW_COMPONENT_ANNOTATED_MUTEX_H
