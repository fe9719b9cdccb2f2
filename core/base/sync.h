// The lock and condition variable that threads share. On Linux they are the C++ library's.
// On Windows the library's are built on winpthreads, whose every wait and wake goes through
// a kernel object, a costly call on Windows and a round trip to the one server under Wine:
// with a dozen workers that hand tasks to one another it costs more than the work. The
// system's own slim reader/writer lock and condition variable wait in user space.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace varnalo::core {

#ifdef _WIN32
class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  friend class ConditionVariable;
  void* srw_ = nullptr;  // an SRWLOCK, which is one pointer, zero when free
};

class ConditionVariable {
 public:
  ConditionVariable() = default;
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one();
  void notify_all();
  void wait(std::unique_lock<Mutex>& lock);
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) wait(lock);
  }
  // Waits until `deadline` at most (wakes may come early or without cause).
  std::cv_status wait_until(std::unique_lock<Mutex>& lock, std::chrono::steady_clock::time_point deadline);
  template <typename Predicate>
  bool wait_until(std::unique_lock<Mutex>& lock, std::chrono::steady_clock::time_point deadline, Predicate done) {
    while (!done()) {
      if (wait_until(lock, deadline) == std::cv_status::timeout) return done();
    }
    return true;
  }
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> timeout, Predicate done) {
    return wait_until(lock,
                      std::chrono::steady_clock::now() +
                          std::chrono::ceil<std::chrono::steady_clock::duration>(timeout),
                      std::move(done));
  }

 private:
  void* condition_ = nullptr;  // a CONDITION_VARIABLE, one pointer, zero when unused
};
#else
using Mutex = std::mutex;
using ConditionVariable = std::condition_variable;
#endif

}  // namespace varnalo::core
