/*
 * Gathers what the working thread reports into one view and a run of text lines, and wakes the
 * window to collect them. Each report updates the state under mutex_, releases it and calls
 * changed, which posts a message unless one is already on its way. The window answers with take,
 * which copies the view, empties the lines and lets the next message be posted. Reports made in
 * between merge, so the window gets the latest figures and all the lines.
 */
#include "diagnostic/window/window_work.h"

#include "os/window_calls.h"

void window_work::examining(const std::wstring& install_dir) {
  const std::lock_guard<std::mutex> lock(mutex_);
  install_dir_ = install_dir;
}

void window_work::entering(check_step step) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Tested before view_.step is overwritten below, as it is the step being left that closes the
    // release's count.
    if (view_.checking && view_.step == check_step::protected_files) release_.finish();
    if (step == check_step::protected_files) release_.measure(install_dir_);
    view_.checking = true;
    view_.step = step;
    view_.entered[static_cast<std::size_t>(step)] = true;
    view_.percent = step == check_step::protected_files ? std::optional<unsigned>(0) : std::nullopt;
    view_.entries.reset();
    view_.entry.clear();
  }
  changed(true);
}

void window_work::hashed(const std::wstring& path, std::uint32_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    release_.hashed(path, bytes);
    view_.percent = release_.percent();
    if (view_.entry != path) view_.entry = path;
  }
  changed(false);
}

void window_work::listed(const std::wstring& folder, std::uint32_t entries) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Each call brings a further batch: 200 and then 50 show as 250. entering resets the sum.
    view_.entries = view_.entries.value_or(0) + entries;
    view_.entry = folder;
  }
  changed(false);
}

void window_work::found_problem() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++view_.problems[static_cast<std::size_t>(view_.step)];
  }
  changed(true);
}

void window_work::fetching(const std::wstring& path, std::uint64_t size) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    view_.transfer = transfer_status{path, size, 0, std::nullopt};
    rate_from_bytes_ = 0;
    rate_from_time_ = std::chrono::steady_clock::now();
  }
  changed(true);
}

void window_work::resumed(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!view_.transfer) return;
    view_.transfer->received = bytes;
    view_.transfer->resumed_from = bytes;
    view_.transfer->bytes_per_second.reset();
    view_.transfer->retry_in.reset();
    // After resuming at 40 MiB, having 50 MiB two seconds later counts as 10 MiB in 2000 ms, not
    // 50.
    rate_from_bytes_ = bytes;
    rate_from_time_ = std::chrono::steady_clock::now();
  }
  changed(true);
}

void window_work::received(std::uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!view_.transfer) return;
    view_.transfer->received = bytes;
    view_.transfer->retry_in.reset();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - rate_from_time_);
    if (bytes >= rate_from_bytes_)
      if (const auto rate =
              transfer_rate(bytes - rate_from_bytes_, static_cast<std::uint64_t>(elapsed.count())))
        view_.transfer->bytes_per_second = rate;
  }
  changed(false);
}

void window_work::waiting(std::uint32_t seconds) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!view_.transfer) return;
    view_.transfer->retry_in = seconds;
    view_.transfer->bytes_per_second.reset();
    // Nor does the wait count in its rate.
    rate_from_bytes_ = view_.transfer->received;
    rate_from_time_ = std::chrono::steady_clock::now();
  }
  changed(true);
}

void window_work::fetched() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    view_.transfer.reset();
  }
  changed(true);
}

void window_work::write(const std::wstring& text) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_ += text;
  }
  changed(true);
}

void window_work::checks_over() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // Closes the count if the checks stop in that step, since no later entering will do it.
    if (view_.checking && view_.step == check_step::protected_files) release_.finish();
    view_ = work_view();
  }
  changed(true);
}

void window_work::finished() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
  }
  changed(true);
}

void window_work::attach(HWND window) {
  // Set before the call, because changed posts nothing while the window is null.
  window_ = window;
  changed(true);
}

window_work::news window_work::take() {
  // Cleared first: whatever the work does from here on posts again.
  on_its_way_ = false;
  const std::lock_guard<std::mutex> lock(mutex_);
  // View, lines and flag leave under one lock, so the end is never seen without the lines written
  // before it.
  news taken{view_, std::move(lines_), finished_};
  lines_.clear();
  finished_ = false;
  return taken;
}

void window_work::changed(bool at_once) {
  // Callers must have released mutex_: the branch below locks it again, and it is not recursive.
  const HWND window = window_;
  if (!window || on_its_way_) return;
  const auto now = std::chrono::steady_clock::now();
  if (!at_once) {
    const std::lock_guard<std::mutex> lock(mutex_);
    // With a post at 0 ms, a figure at 60 ms is held back and one at 100 ms goes out. What is held
    // back stays in view_ for the next take.
    if (now - posted_at_ < interval) return;
    posted_at_ = now;
  }
  // Two threads may both have passed the first test; the exchange lets one of them post.
  if (on_its_way_.exchange(true)) return;
  // Refused, as for a window that is gone, it is not on its way.
  if (!ui.PostMessageW(window, message_, 0, 0)) on_its_way_ = false;
}
