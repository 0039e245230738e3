#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic/console/status_text.h"
#include "diagnostic/steps/check_progress.h"
#include "diagnostic/steps/release_bytes.h"
#include "diagnostic/steps/transfer_progress.h"

// One line on the console that shows what the checks are doing while they
// run: the check, the file being hashed and how much of the release's bytes
// the digest has read, or how many entries the walk of the user data has
// seen; or, while a release file is downloaded, the file, how much of it
// has arrived and how fast, or that it waits to try again. It first shows `delay_ms` into the
// checks, and is then rewritten in place at most once every `interval_ms`, and once more when the
// hashing ends, so that it is seen to reach 100 %; it is never wider than the console, and it is
// erased when the status line goes, so that the console then shows what it would have shown without
// it.
//
// Its platform calls are its own (the clock, the file sizes, the console's
// width, the console output), made only through the checks' progress, never
// where a check reads the last error of a call that failed.
class status_line final : public check_progress, public transfer_progress {
 public:
  // Checks that end sooner need no status. And under Wine a program's
  // console starts beside it and first answers 100 to 250 ms after the
  // program started, later on a busy machine: a console call made before
  // then waits for it, a wait that the checks would add to the run.
  static constexpr ULONGLONG delay_ms = 500;
  static constexpr ULONGLONG interval_ms = 100;

  // The standard output when the line may show on it: a character device,
  // as a console is, told by a question that is no console call. Null for a
  // file, a pipe or no output at all.
  static HANDLE output();

  // `output` is a character device; the line shows on it once it has found
  // it to be a console whose cursor starts a row.
  explicit status_line(HANDLE output) : console_(output) {}
  ~status_line();
  status_line(const status_line&) = delete;
  status_line& operator=(const status_line&) = delete;

  void examining(const std::wstring& install_dir) override { install_dir_ = install_dir; }
  void entering(check_step step) override;
  void hashed(const std::wstring& path, std::uint32_t bytes) override;
  void listed(const std::wstring& folder, std::uint32_t entries) override;

  void fetching(const std::wstring& path, std::uint64_t size) override;
  void resumed(std::uint64_t bytes) override;
  void received(std::uint64_t bytes) override;
  void waiting(std::uint32_t seconds) override;
  // The line is erased at once, so that what follows starts its row.
  void fetched() override;

 private:
  // Whether the line may be shown now: past its delay, and past its
  // interval unless `change`, a turn of a download that a second or more
  // follows unchanged, as a wait or a resume.
  bool due(bool change = false);
  void show();
  void erase();

  const HANDLE console_;
  std::wstring install_dir_;
  check_status status_;

  release_bytes release_;
  std::uint32_t entries_ = 0;

  std::optional<transfer_status> transfer_;  // while a file is downloaded
  // Its rate counts from these bytes, at this time: its start, or where it
  // last went on from, so that neither a wait nor bytes fetched again count.
  std::uint64_t rate_from_bytes_ = 0;
  ULONGLONG rate_from_time_ = 0;

  bool usable_ = true;    // false once the output is found to be no console, or its cursor mid-row
  bool started_ = false;  // the clock was first read at started_at_
  bool tried_ = false;    // to show the line, at tried_at_
  ULONGLONG now_ = 0, started_at_ = 0, tried_at_ = 0;
  bool shown_ = false;
  std::wstring shown_text_;
  std::size_t shown_cells_ = 0;
  std::wstring erase_;  // what writes spaces over the line shown
};
