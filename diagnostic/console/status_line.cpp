/*
 * Keeps one console line up to date with the progress of checks and downloads. The callbacks
 * record state, ask due whether enough time has passed, and then call show, which overwrites the
 * old text in place. A transfer, while there is one, takes the line over from the check status.
 * The time read by due is shared through now_, so show relies on a fresh value being there.
 */
#include "diagnostic/console/status_line.h"

#include "os/syscalls.h"

namespace {

bool write_console(HANDLE console, const std::wstring& text) {
  DWORD written = 0;
  return os.WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written,
                          nullptr) != 0;
}

}  // namespace

HANDLE status_line::output() {
  const HANDLE handle = os.GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  // Files and pipes are turned away here; other character devices pass and are sorted out by show.
  return os.GetFileType(handle) == FILE_TYPE_CHAR ? handle : nullptr;
}

status_line::~status_line() {
  if (!erase_.empty()) write_console(console_, erase_);
}

void status_line::entering(check_step step) {
  // The last hashed call may have fallen between two showings, so the finished percentage is shown
  // without asking due, and now_ is refreshed by hand.
  if (status_.step == check_step::protected_files && !status_.entry.empty() && shown_) {
    release_.finish();
    status_.percent = release_.percent();
    now_ = os.GetTickCount64();
    show();
  }
  status_ = check_status();
  status_.step = step;
  if (step == check_step::protected_files && usable_) release_.measure(install_dir_);
  if (due()) show();
}

void status_line::hashed(const std::wstring& path, std::uint32_t bytes) {
  status_.entry = path;
  release_.hashed(path, bytes);
  if (!due()) return;
  status_.percent = release_.percent();
  show();
}

void status_line::listed(const std::wstring& folder, std::uint32_t entries) {
  // The total survives the reset of status_ in entering: folders of 3 and 5 entries show 3, then
  // 8, even across steps.
  entries_ += entries;
  status_.entries = entries_;
  status_.entry = folder;
  if (due()) show();
}

void status_line::fetching(const std::wstring& path, std::uint64_t size) {
  transfer_ = transfer_status{path, size, 0, std::nullopt, std::nullopt, std::nullopt};
  rate_from_bytes_ = 0;
  if (usable_) rate_from_time_ = os.GetTickCount64();
  if (due()) show();
}

void status_line::resumed(std::uint64_t bytes) {
  if (!transfer_) return;
  transfer_->received = bytes;
  transfer_->resumed_from = bytes;
  transfer_->bytes_per_second.reset();
  transfer_->retry_in.reset();
  // The rate counts only bytes that arrive from here on: resumed at 1,000,000 and at 3,000,000 two
  // seconds later, it is worked out from 2,000,000 bytes over 2,000 ms.
  rate_from_bytes_ = bytes;
  if (usable_) rate_from_time_ = os.GetTickCount64();
  if (due(true)) show();
}

void status_line::received(std::uint64_t bytes) {
  if (!transfer_) return;
  transfer_->received = bytes;
  transfer_->retry_in.reset();
  if (!due()) return;
  // Both counts are unsigned, so a total below the starting point would wrap to a huge rate; the
  // previous rate is kept instead.
  if (bytes >= rate_from_bytes_)
    if (const auto rate = transfer_rate(bytes - rate_from_bytes_, now_ - rate_from_time_))
      transfer_->bytes_per_second = rate;
  show();
}

void status_line::waiting(std::uint32_t seconds) {
  if (!transfer_) return;
  transfer_->retry_in = seconds;
  transfer_->bytes_per_second.reset();
  // Nor does the wait count in its rate.
  rate_from_bytes_ = transfer_->received;
  if (usable_) rate_from_time_ = os.GetTickCount64();
  if (due(true)) show();
}

void status_line::fetched() {
  transfer_.reset();
  erase();
}

void status_line::erase() {
  if (erase_.empty()) return;
  write_console(console_, erase_);
  // Emptied so that neither a second erase nor the destructor blanks a row that other output may
  // have taken since.
  erase_.clear();
  shown_ = false;
  shown_text_.clear();
  shown_cells_ = 0;
}

// The first call starts the clock for delay_ms, so short work need never show a line. A change
// skips the interval between showings but not that initial delay.
bool status_line::due(bool change) {
  if (!usable_) return false;
  now_ = os.GetTickCount64();
  if (!started_) {
    started_ = true;
    started_at_ = now_;
  }
  return now_ - started_at_ >= delay_ms && (change || !tried_ || now_ - tried_at_ >= interval_ms);
}

void status_line::show() {
  tried_ = true;
  // Stamped before the attempt, so a refused write also waits out the interval before the next
  // routine try.
  tried_at_ = now_;
  if (!usable_) return;
  CONSOLE_SCREEN_BUFFER_INFO console;
  // A character device that is no console (NUL, a serial port) refuses;
  // and a row that something else has begun is not the line's to erase.
  if (!os.GetConsoleScreenBufferInfo(console_, &console) || console.dwSize.X <= 0 ||
      (!shown_ && console.dwCursorPosition.X != 0)) {
    // Final: due returns false from now on, and the callbacks go on recording without output.
    usable_ = false;
    return;
  }
  const auto columns = static_cast<unsigned>(console.dwSize.X);
  const std::wstring text =
      transfer_ ? transfer_text(*transfer_, columns) : status_text(status_, columns);
  if (shown_ && text == shown_text_) return;
  // One write, so that the console never shows the line half rewritten.
  const std::wstring line = L'\r' + std::wstring(shown_cells_, L' ') + L'\r' + text;
  // Refused, it leaves the line as it was.
  if (!write_console(console_, line)) return;
  // Updated only after a successful write, so these fields describe what is really on screen, and
  // the next rewrite blanks the right number of cells.
  shown_ = true;
  shown_text_ = text;
  shown_cells_ = console_cells(text);
  // Made now, since the destructor may not allocate.
  erase_ = L'\r' + std::wstring(shown_cells_, L' ') + L'\r';
}
