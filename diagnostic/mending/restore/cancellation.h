#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Ends a restore at once from another thread, as a window's "Cancelar"
// does: a wait before another try ends, a download stops between two reads
// or leaves a blocked call to finish on its own, and every file not yet
// placed is left as it was, its temporary file deleted. The console needs
// none: Ctrl+C ends the program itself.
class cancellation {
 public:
  cancellation() = default;
  cancellation(const cancellation&) = delete;
  cancellation& operator=(const cancellation&) = delete;

  // From any thread, any number of times.
  void cancel();
  bool cancelled() const;

  // Waits `ms`; false, at once, when the restore is cancelled meanwhile.
  bool pause(DWORD ms);

  // What else a cancel() wakes: a wait on another lock than the
  // cancellation's own, which registers itself for the time it waits.
  class waiter {
   public:
    virtual void wake() = 0;

   protected:
    ~waiter() = default;
  };
  void waiting(std::shared_ptr<waiter> who);
  void done_waiting();

 private:
  mutable std::mutex lock_;
  std::condition_variable woken_;
  bool cancelled_ = false;
  std::shared_ptr<waiter> waiting_;
};
