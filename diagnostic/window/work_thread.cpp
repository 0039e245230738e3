#include "diagnostic/window/work_thread.h"

#include <memory>
#include <utility>

namespace {

// The thread owns its work, which lives as long as the thread needs it.
DWORD WINAPI run_work(LPVOID parameter) {
  const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(parameter));
  (*work)();
  return 0;
}

}  // namespace

bool work_thread::start(std::function<void()> work) {
  auto given = std::make_unique<std::function<void()>>(std::move(work));
  handle_.reset(os.CreateThread(nullptr, 0, run_work, given.get(), 0, nullptr));
  if (!handle_) return false;
  given.release();
  return true;
}

void work_thread::join() {
  if (!handle_) return;
  os.WaitForSingleObject(handle_.get(), INFINITE);
  handle_.reset();
}
