// The slim reader/writer lock and the condition variable of Windows behind the program's
// own types.
#include "core/base/sync.h"

#include <windows.h>

#include <algorithm>

namespace varnalo::core {

namespace {

// Puts the system's slim lock and condition variable behind types whose header stores each as a
// bare pointer and needs no Windows header. The casts below reinterpret that storage in place, so
// they hold only while both system types are one pointer wide, which this line checks at build
// time.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && sizeof(CONDITION_VARIABLE) == sizeof(void*));

PSRWLOCK srw(void*& storage) { return reinterpret_cast<PSRWLOCK>(&storage); }
PCONDITION_VARIABLE condition(void*& storage) { return reinterpret_cast<PCONDITION_VARIABLE>(&storage); }

}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(srw(srw_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(srw_)) != 0; }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(srw_)); }

void ConditionVariable::notify_one() { WakeConditionVariable(condition(condition_)); }
void ConditionVariable::notify_all() { WakeAllConditionVariable(condition(condition_)); }

// The caller must hold the lock; the system releases it while asleep and takes it again before
// returning. Wakes can come without cause, so callers test their condition in a loop.
void ConditionVariable::wait(std::unique_lock<Mutex>& lock) {
  SleepConditionVariableSRW(condition(condition_), srw(lock.mutex()->srw_), INFINITE, 0);
}

std::cv_status ConditionVariable::wait_until(std::unique_lock<Mutex>& lock,
                                             std::chrono::steady_clock::time_point deadline) {
  // Rounded up, so 0.3 ms left sleeps 1 ms instead of counting as a timeout before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::cv_status::timeout;
  // INFINITE is one more than the longest finite wait.
  const auto ms = static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
  if (!SleepConditionVariableSRW(condition(condition_), srw(lock.mutex()->srw_), ms, 0)) {
    // A capped sleep can end before the deadline, so the clock decides.
    return std::chrono::steady_clock::now() >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
  }
  return std::cv_status::no_timeout;
}

}  // namespace varnalo::core
