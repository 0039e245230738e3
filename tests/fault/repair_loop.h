#pragma once

// What the fault loops of the repair and the restore share: what Wine's
// Recycle Bin holds (they run the real shell, whose bin is the desktop
// trash in XDG_DATA_HOME, a folder CTest gives them), the repair's output,
// and the loop that fails each call of a repair in turn.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "diagnostic/console/run.h"
#include "diagnostic/report/inspection.h"
#include "os/syscalls.h"
#include "tests/fault/run_checks.h"
#include "tests/support/fixture_files.h"
#include "tests/unit/syscall_override.h"

// The desktop trash that Wine's Recycle Bin is: XDG_DATA_HOME, a Unix path
// CTest gives this test, reached through drive Z:.
inline std::wstring trash_dir() {
  return folder_from_environment(L"XDG_DATA_HOME",
                                 "XDG_DATA_HOME is not set: the repair would use the real trash") +
         L"\\Trash";
}

// Empties the trash, keeping its folders: Wine's shell makes them once in a
// process, and moves nothing once they are gone. Wine makes the trash only
// in a folder that exists.
inline void empty_trash() {
  const std::wstring trash = trash_dir();
  ::CreateDirectoryW(trash.substr(0, trash.rfind(L'\\')).c_str(), nullptr);
  for (const wchar_t* part : {L"\\files", L"\\info"}) {
    const std::wstring folder = trash_dir() + part;
    for (const std::wstring& name : names_in(folder)) remove_tree(folder + L'\\' + name);
  }
}

// The Unix path under which Wine's trash records where an entry was.
inline std::string unix_path_of(const std::wstring& path) {
  using to_unix = char*(CDECL*)(LPCWSTR);
  static const auto convert = reinterpret_cast<to_unix>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!convert) throw std::runtime_error("not under Wine");
  char* unix_name = convert(path.c_str());
  if (!unix_name) throw std::runtime_error("no Unix path");
  std::string text = unix_name;
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return text;
}

inline std::string percent_decoded(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// What the trash holds: the original Unix path of each item (its
// .trashinfo's Path=) -> the item in Trash\files.
inline std::multimap<std::string, std::wstring> trashed_items() {
  std::multimap<std::string, std::wstring> items;
  const std::wstring trash = trash_dir();
  for (const std::wstring& info : names_in(trash + L"\\info")) {
    const std::wstring suffix = L".trashinfo";
    if (info.size() <= suffix.size() ||
        info.compare(info.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string text = read_file(trash + L"\\info\\" + info);
    const auto at = text.find("\nPath=");
    if (at == std::string::npos) continue;
    const auto end = text.find('\n', at + 1);
    items.emplace(percent_decoded(text.substr(at + 6, end - at - 6)),
                  trash + L"\\files\\" + info.substr(0, info.size() - suffix.size()));
  }
  return items;
}

// An entry's whole contents: relative path -> bytes ("\\" at the end of a folder's).
using tree = std::map<std::wstring, std::string>;
inline void read_tree(const std::wstring& path, const std::wstring& relative, tree& into) {
  const DWORD attributes = ::GetFileAttributesW(verbatim(path).c_str());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    into[relative] = read_file(path);
    return;
  }
  into[relative + L"\\"];
  for (const std::wstring& name : names_in(path))
    read_tree(path + L'\\' + name, relative + L'\\' + name, into);
}
inline tree tree_of(const std::wstring& path) {
  tree contents;
  read_tree(path, L"", contents);
  return contents;
}
inline bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(verbatim(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The repair's output, kept from the test log: standard output is a file
// the test holds in memory.
inline const HANDLE report_file = reinterpret_cast<HANDLE>(0x5300);
inline std::string written;
inline HANDLE WINAPI std_handle(DWORD) { return report_file; }
inline BOOL WINAPI console_mode(HANDLE, LPDWORD) { return FALSE; }
inline BOOL WINAPI write_report(HANDLE handle, LPCVOID bytes, DWORD length, LPDWORD done,
                                LPOVERLAPPED overlapped) {
  if (handle != report_file) return real_os.WriteFile(handle, bytes, length, done, overlapped);
  written.append(static_cast<const char*>(bytes), length);
  *done = length;
  return TRUE;
}

struct repair_run {
  int exit_code = -1;
  std::vector<os_call> calls;
  std::vector<std::string> handle_faults;
  std::string output;
};

// The repair under "--reparar" after the report `done`, with its nth call
// failed (none for 0).
inline repair_run repair_failing(const test_installation& installation, const diagnosis& done,
                                 std::size_t n) {
  const os_override saved;
  os.GetStdHandle = std_handle;
  os.GetConsoleMode = console_mode;
  os.WriteFile = write_report;
  written.clear();
  repair_run run;
  {
    syscall_journal journal;
    installation.feed(journal, L"--reparar");
    journal.fail_call(n);
    run.exit_code = repair_after_report(done);
    run.calls = journal.calls();
    run.handle_faults = journal.handle_faults();
  }
  run.output = written;
  return run;
}

// The repair after `done` with no call failed: it passes, and releases
// every handle once.
inline repair_run untouched_repair(const test_installation& installation, const diagnosis& done) {
  repair_run run = repair_failing(installation, done, 0);
  EXPECT_EQ(run.exit_code, 0) << run.output;
  for (const std::string& fault : run.handle_faults) ADD_FAILURE() << fault;
  return run;
}

// The report of a journaled diagnosis under "--reparar".
inline diagnosis reported(const test_installation& installation) {
  syscall_journal journal;
  installation.feed(journal, L"--reparar");
  return diagnose();
}

// Fails the 1st, 2nd, ... platform call of the repair after `done` in turn,
// `untouched` being the calls of the repair that nothing failed, each time
// after `before_each()`; after each point it calls `check(run)` for what
// the repair left. At every point the calls up to the failed one are the
// untouched repair's, every handle is released once, the exit code is the
// verdict of what remains (or, where the failed call belongs to the checks
// run again, the refusal it may give), and a report of the checks run
// again ends in that verdict. `loop` names it in the tally's line.
template <typename BeforeEach, typename Check>
void fail_each_call_of_repair(const char* loop, const test_installation& installation,
                              const diagnosis& done, const std::vector<os_call>& untouched,
                              BeforeEach before_each, Check check) {
  // The checks run again begin where the program's path is read the last
  // time: the moves read it too, to keep this program where it is.
  std::size_t recheck_from = untouched.size();
  while (recheck_from > 0 && untouched[recheck_from - 1].entry != os_entry::GetModuleFileNameW)
    --recheck_from;
  ASSERT_GT(recheck_from, 0u);
  --recheck_from;

  loop_tally tally;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t n = 1;; ++n) {
    before_each();
    const repair_run run = repair_failing(installation, done, n);
    if (run.calls.size() < n) {
      EXPECT_EQ(run.exit_code, 0);
      check(run);
      break;
    }
    ASSERT_LE(n, untouched.size());
    const os_call& failed = untouched[n - 1];
    const bool in_recheck = n - 1 >= recheck_from;
    const std::string part = in_recheck ? "checks run again" : "repair";
    SCOPED_TRACE("failing call " + std::to_string(n) + ", " + entry_name(failed.entry) +
                 " in the " + part + " on " + std::string(failed.path.begin(), failed.path.end()));
    const std::string differs = first_difference(run.calls, untouched, n);
    ASSERT_TRUE(differs.empty()) << differs;
    for (const std::string& fault : run.handle_faults) ADD_FAILURE() << fault;

    const int remains =
        inspect({installation.install_dir(), installation.user_data_dir()}).launcher_would_start()
            ? 0
            : 1;
    if (in_recheck) {
      EXPECT_GE(run.exit_code, remains);
    } else {
      EXPECT_EQ(run.exit_code, remains) << run.output;
    }
    const auto recheck = run.output.find("depois da reparação:");
    if (recheck != std::string::npos) {
      EXPECT_NE(run.output.find(run.exit_code == 0
                                    ? "\r\nResultado: o launcher iniciaria o cliente.\r\n"
                                    : "\r\nResultado: o launcher recusaria esta instalação (",
                                recheck),
                std::string::npos)
          << run.output;
    }
    check(run);

    const std::string where = part + ": " + entry_name(failed.entry);
    if (run.exit_code == 1) {
      tally.failed_the_run(where);
    } else {
      tally.went_on_at(where);
    }
    if (::testing::Test::HasFailure()) break;  // one point's messages say enough
  }
  empty_trash();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%s\n", tally.report(loop, seconds).c_str());
  EXPECT_EQ(tally.points(), untouched.size())
      << "every call of the repair must have been failed once";
}
