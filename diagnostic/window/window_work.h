#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "diagnostic/mending/mending_log.h"
#include "diagnostic/steps/check_progress.h"
#include "diagnostic/steps/release_bytes.h"
#include "diagnostic/steps/step_titles.h"
#include "diagnostic/steps/transfer_figures.h"
#include "diagnostic/steps/transfer_progress.h"

// What the window shows of the work as it runs: where the checks are, how
// far the release's bytes or the user data's entries have got, the entry
// being read, a download's figures.
struct work_view {
  bool checking = false;
  check_step step = check_step::install_folder;
  std::array<bool, check_step_count> entered{};          // each step begun
  std::array<std::size_t, check_step_count> problems{};  // found so far by each
  std::optional<unsigned> percent;                       // of the release's bytes
  std::optional<std::uint32_t> entries;                  // seen by the walk of the user data
  std::wstring entry;
  std::optional<transfer_status> transfer;
};

// The go-between of the work, which runs on a thread of its own, and the
// window's thread: the work tells it how far it has got and what it did,
// as the console's status line and output are told; it keeps the latest
// view and the lines not yet shown, and posts `message` to the window so
// that it takes them. At most one message is on its way at a time, and a
// mere step forward of the same figure is posted at most every
// `interval`, as often as the console's status line is rewritten, so that
// the window's queue never fills, the work never waits for the window, and
// the window draws no more than is seen. The window's thread only takes.
class window_work final : public check_progress, public transfer_progress, public mending_log {
 public:
  static constexpr std::chrono::milliseconds interval{100};

  // `window` may be null at first, when the work starts before the window
  // is made (see attach).
  window_work(HWND window, UINT message) : window_(window), message_(message) {}

  // The window's side: from now on the news goes to `window`, and whatever
  // the work told before is posted at once.
  void attach(HWND window);

  // The work's side.
  void examining(const std::wstring& install_dir) override;
  void entering(check_step step) override;
  void hashed(const std::wstring& path, std::uint32_t bytes) override;
  void listed(const std::wstring& folder, std::uint32_t entries) override;
  void found_problem() override;
  void fetching(const std::wstring& path, std::uint64_t size) override;
  void resumed(std::uint64_t bytes) override;
  void received(std::uint64_t bytes) override;
  void waiting(std::uint32_t seconds) override;
  void fetched() override;
  void write(const std::wstring& text) override;
  // The checks are over, or about to run again.
  void checks_over();
  // The work is over: its results may be read once its thread is joined.
  void finished();

  // The window's side, when the message arrives.
  struct news {
    work_view view;
    std::wstring lines;  // the mending's, in its words
    bool finished = false;
  };
  news take();

 private:
  // Posts the message unless one is on its way; a step forward of a
  // figure only when `interval` has passed since the last.
  void changed(bool at_once);

  std::atomic<HWND> window_;
  const UINT message_;
  std::mutex mutex_;
  work_view view_;
  std::wstring lines_;
  bool finished_ = false;
  std::wstring install_dir_;
  release_bytes release_;
  // A download's rate counts from these bytes, at this time: its start, or
  // where it last went on from, so that neither a wait nor bytes fetched
  // again count.
  std::uint64_t rate_from_bytes_ = 0;
  std::chrono::steady_clock::time_point posted_at_{}, rate_from_time_{};
  std::atomic<bool> on_its_way_{false};
};
