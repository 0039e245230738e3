#pragma once

#include <windows.h>

#include <functional>

#include "os/handles.h"

// The thread the window's work runs on, made through the syscall table, as
// every platform call is, so that its making can fail in the fault loops
// and its handle is released once. Its stack is the image's (1 MiB
// reserved): under Wine 8 a thread costs the same resident memory whatever
// it reserves (see the developer notes on the window's memory).
class work_thread {
 public:
  work_thread() = default;
  work_thread(const work_thread&) = delete;
  work_thread& operator=(const work_thread&) = delete;
  ~work_thread() { join(); }

  // Starts `work` on a thread of its own, once the one before has been
  // joined or let go: false when it could not, os.GetLastError() says why.
  bool start(std::function<void()> work);
  bool joinable() const { return static_cast<bool>(handle_); }
  // Waits for the work's end; nothing when none was started.
  void join();

 private:
  kernel_object_handle handle_;
};
