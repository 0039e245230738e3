#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostic/console/run.h"
#include "diagnostic/console/status_line.h"
#include "tests/fault/run_checks.h"
#include "tests/unit/syscall_override.h"

namespace {

// A console 80 cells wide, and a clock that moves a tenth of a second at
// each reading, so that the status line is rewritten at every chance it has.
struct {
  std::wstring row;
  std::size_t column = 0;
  std::size_t writes = 0;
  ULONGLONG now = 0;
} console;

const HANDLE console_out = reinterpret_cast<HANDLE>(0x5200);

BOOL WINAPI write_console(HANDLE handle, const void* text, DWORD length, LPDWORD written, LPVOID) {
  EXPECT_EQ(handle, console_out);
  ++console.writes;
  for (const wchar_t c : std::wstring(static_cast<const wchar_t*>(text), length)) {
    if (c == L'\r') {
      console.column = 0;
      continue;
    }
    console.row.resize(std::max(console.row.size(), console.column + 1), L' ');
    console.row[console.column++] = c;
  }
  *written = length;
  return TRUE;
}
BOOL WINAPI screen_buffer_info(HANDLE handle, PCONSOLE_SCREEN_BUFFER_INFO info) {
  EXPECT_EQ(handle, console_out);
  *info = {};
  info->dwSize = {80, 300};
  info->dwCursorPosition = {static_cast<SHORT>(console.column), 0};
  return TRUE;
}
ULONGLONG WINAPI ticking_clock() { return console.now += status_line::interval_ms; }

bool blank(const std::wstring& row) { return row.find_first_not_of(L' ') == std::wstring::npos; }

bool is_status_line_call(os_entry entry) {
  return entry == os_entry::GetTickCount64 || entry == os_entry::GetFileAttributesExW ||
         entry == os_entry::GetConsoleScreenBufferInfo || entry == os_entry::WriteConsoleW;
}

struct journaled_diagnosis {
  diagnosis done;
  std::vector<os_call> calls;
};

// A diagnosis of the installation, failing its nth platform call (none for
// 0), with the status line on the fake console or without it.
journaled_diagnosis diagnose_failing(const test_installation& installation, std::size_t n,
                                     bool with_status_line) {
  console.row.clear();
  console.column = 0;
  console.writes = 0;
  syscall_journal journal;
  installation.feed(journal, L"");
  journal.fail_call(n);
  journaled_diagnosis result;
  if (with_status_line) {
    status_line line(console_out);
    result.done = diagnose(&line);
  } else {
    result.done = diagnose();
  }
  result.calls = journal.calls();
  for (const std::string& fault : journal.handle_faults()) ADD_FAILURE() << fault;
  return result;
}

// The status line must change nothing in a diagnosis: with it, a diagnosis
// makes the calls it makes without it, with only the line's own calls
// between them, and each of its calls failed in turn, or each call of the
// checks, gives the report of the same diagnosis without the line. Whatever
// failed, the line is gone at the end, unless it is its erasing that failed.
TEST(DiagnosticStatusLine, AddsOnlyItsOwnCallsAndChangesNoReportWhateverCallFails) {
  const os_override restore;
  os.WriteConsoleW = write_console;
  os.GetConsoleScreenBufferInfo = screen_buffer_info;
  os.GetTickCount64 = ticking_clock;
  const test_installation installation;

  const journaled_diagnosis plain = diagnose_failing(installation, 0, false);
  const journaled_diagnosis shown = diagnose_failing(installation, 0, true);
  ASSERT_EQ(plain.done.exit_code, 0) << ::testing::PrintToString(plain.done.text);
  EXPECT_EQ(shown.done.text, plain.done.text);
  EXPECT_GE(console.writes, 10u) << "the line should have been rewritten many times";
  EXPECT_TRUE(blank(console.row));

  std::vector<std::size_t> check_call;  // for each call with the line, the check's call it is, or 0
  std::size_t checks = 0;
  for (const os_call& call : shown.calls) {
    check_call.push_back(is_status_line_call(call.entry) ? 0 : ++checks);
    if (!is_status_line_call(call.entry)) {
      ASSERT_LE(checks, plain.calls.size());
      const os_call& same = plain.calls[checks - 1];
      ASSERT_TRUE(call.entry == same.entry && call.path == same.path)
          << "call " << checks
          << " of the checks differs with the status line: " << entry_name(call.entry)
          << " instead of " << entry_name(same.entry);
    }
  }
  EXPECT_EQ(checks, plain.calls.size());

  const auto began = std::chrono::steady_clock::now();
  const std::size_t erase = shown.calls.size();  // the destructor's write is the last call
  ASSERT_EQ(shown.calls.back().entry, os_entry::WriteConsoleW);
  for (std::size_t n = 1; n <= shown.calls.size(); ++n) {
    SCOPED_TRACE("failing call " + std::to_string(n) + ", " + entry_name(shown.calls[n - 1].entry));
    const journaled_diagnosis failed = diagnose_failing(installation, n, true);
    const std::wstring row = console.row;
    const std::wstring expected =
        check_call[n - 1] ? diagnose_failing(installation, check_call[n - 1], false).done.text
                          : plain.done.text;
    EXPECT_EQ(failed.done.text, expected);
    if (n != erase) {
      EXPECT_TRUE(blank(row)) << "the console still shows: " << ::testing::PrintToString(row);
    }
    if (HasFailure()) break;  // one point's messages say enough
  }
  std::printf(
      "status-line call-failure loop: %zu failure points, %zu of them the line's own, in %.2f s\n",
      shown.calls.size(), shown.calls.size() - checks,
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

}  // namespace
