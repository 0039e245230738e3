/*
 * Lets one thread stop another's work: cancel sets a flag, ends pauses early and wakes the
 * registered waiter.
 */
#include "diagnostic/mending/restore/cancellation.h"

void cancellation::cancel() {
  // This shared copy keeps the waiter alive if done_waiting runs before the wake.
  std::shared_ptr<waiter> also;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    cancelled_ = true;
    also = waiting_;
  }
  woken_.notify_all();
  // Outside the cancellation's lock: the waiter takes its own.
  if (also) also->wake();
}

bool cancellation::cancelled() const {
  const std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

bool cancellation::pause(DWORD ms) {
  std::unique_lock<std::mutex> hold(lock_);
  // True means the whole time passed without a cancel; the predicate also absorbs spurious
  // wake-ups.
  return !woken_.wait_for(hold, std::chrono::milliseconds(ms), [&] { return cancelled_; });
}

void cancellation::waiting(std::shared_ptr<waiter> who) {
  const std::lock_guard<std::mutex> hold(lock_);
  waiting_ = std::move(who);
}

void cancellation::done_waiting() {
  const std::lock_guard<std::mutex> hold(lock_);
  waiting_.reset();
}
