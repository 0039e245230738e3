#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "diagnostic/report/inspection.h"
#include "diagnostic/run.h"
#include "tests/fault/recycle_bin_state.h"
#include "tests/fault/run_checks.h"
#include "tests/support/fixture_files.h"
#include "tests/unit/syscall_override.h"

namespace {

// Several repairable entries of each kind: loose files and folders (one
// empty, one with folders in it), foreign DLLs and a folder named like
// one, forbidden files in the user data at several depths.
installation_layout repair_layout() {
  installation_layout layout = permitted_layout();
  layout.install_extras = {
      L"init.lua", L"modules\\game\\init.lua",   L"modules\\game\\ui\\", L"mods\\", L"dxgi.dll",
      L"D3D9.DLL", L"reshade.dll\\shaders\\a.fx"};
  for (const wchar_t* entry :
       {L"bot.lua", L"scripts\\auto\\deep\\pack.ZIP", L"interface\\Janela.otui"})
    layout.user_data.push_back(entry);
  return layout;
}

// An entry the report names as repairable, as it was before the repair.
struct entry_state {
  std::wstring path;
  std::string unix_path;
  tree contents;
};

// Where each entry is after a repair: in its place with its contents, or
// in the bin, once, with them. Nothing else is in the bin.
void expect_in_place_or_in_bin(const std::vector<entry_state>& entries) {
  const std::multimap<std::string, std::wstring> trashed = trashed_items();
  std::size_t in_bin = 0;
  for (const entry_state& e : entries) {
    const auto [first, last] = trashed.equal_range(e.unix_path);
    const auto copies = static_cast<std::size_t>(std::distance(first, last));
    const bool in_place = exists(e.path);
    EXPECT_EQ(in_place + copies, 1u) << ::testing::PrintToString(e.path)
                                     << (in_place ? " is in its place" : " is not in its place")
                                     << " and in the bin " << copies << " times";
    if (copies == 1) {
      ++in_bin;
      EXPECT_EQ(tree_of(first->second), e.contents) << ::testing::PrintToString(e.path);
    } else if (in_place) {
      EXPECT_EQ(tree_of(e.path), e.contents) << ::testing::PrintToString(e.path);
    }
  }
  EXPECT_EQ(trashed.size(), in_bin) << "the bin holds something else";
}

// Puts every entry back from the bin, as Restore does, and empties it.
void restore(const std::vector<entry_state>& entries) {
  const std::multimap<std::string, std::wstring> trashed = trashed_items();
  for (const entry_state& e : entries) {
    const auto item = trashed.find(e.unix_path);
    if (item != trashed.end() && !::MoveFileW(item->second.c_str(), e.path.c_str()))
      throw std::runtime_error("cannot put an entry back from the bin");
  }
  empty_trash();
}

struct repair_run {
  int exit_code = -1;
  std::vector<os_call> calls;
  std::vector<std::string> handle_faults;
  std::string output;
};

// The repair after the report, with its nth call failed (none for 0).
repair_run repair_failing(const test_installation& installation, const diagnosis& done,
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

// Fails the 1st, 2nd, ... platform call of a repair under "--reparar" of an
// installation with several repairable entries of each kind, after its
// report: the checks before each move, the listings of the folders, the
// shell's move, the checks after it, the output and the checks run again.
// At every point each entry is in its place or in the Recycle Bin with its
// contents, never gone and never in both; the exit code is the verdict of
// what remains (or, where the failed call belongs to the checks run again,
// the refusal it may give); every handle is released once. After each
// point, the entries are put back from the bin.
TEST(RepairCallFailureLoop, EachEntryStaysOrGoesToTheBinWholeAndTheExitCodeIsWhatRemains) {
  // Wine makes the trash only in a folder that exists, once in a process:
  // the loops empty it, and never remove it.
  const std::wstring trash = trash_dir();
  ::CreateDirectoryW(trash.substr(0, trash.rfind(L'\\')).c_str(), nullptr);
  empty_trash();

  const test_installation installation(repair_layout());
  std::vector<entry_state> entries;
  for (const wchar_t* name :
       {L"init.lua", L"modules", L"mods", L"dxgi.dll", L"D3D9.DLL", L"reshade.dll"})
    entries.push_back({installation.install_dir() + L'\\' + name, {}, {}});
  for (const wchar_t* name :
       {L"bot.lua", L"scripts\\auto\\deep\\pack.ZIP", L"interface\\Janela.otui"})
    entries.push_back({installation.user_data_dir() + L'\\' + name, {}, {}});
  for (entry_state& e : entries) {
    e.unix_path = unix_path_of(e.path);
    e.contents = tree_of(e.path);
  }
  diagnosis done;
  {
    syscall_journal journal;
    installation.feed(journal, L"--reparar");
    done = diagnose();
  }
  ASSERT_EQ(done.exit_code, 1);

  std::vector<os_call> untouched;
  {
    const repair_run run = repair_failing(installation, done, 0);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const std::string& fault : run.handle_faults) ADD_FAILURE() << fault;
    untouched = run.calls;
    for (const entry_state& e : entries)
      EXPECT_FALSE(exists(e.path)) << "the untouched repair moves every entry";
    expect_in_place_or_in_bin(entries);
    restore(entries);
    ASSERT_FALSE(HasFailure());
  }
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
    const repair_run run = repair_failing(installation, done, n);
    if (run.calls.size() < n) {
      EXPECT_EQ(run.exit_code, 0);
      restore(entries);
      break;
    }
    ASSERT_LE(n, untouched.size());
    const os_call& failed = untouched[n - 1];
    const bool in_recheck = n - 1 >= recheck_from;
    const std::string part = in_recheck ? "checks run again" : "moves";
    SCOPED_TRACE("failing call " + std::to_string(n) + ", " + entry_name(failed.entry) +
                 " in the " + part + " on " + std::string(failed.path.begin(), failed.path.end()));
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_TRUE(run.calls[i].entry == untouched[i].entry &&
                  run.calls[i].path == untouched[i].path)
          << "call " << i + 1
          << " differs from the untouched repair: " << entry_name(run.calls[i].entry) << " for "
          << entry_name(untouched[i].entry);
    for (const std::string& fault : run.handle_faults) ADD_FAILURE() << fault;
    expect_in_place_or_in_bin(entries);

    const int remains =
        inspect({installation.install_dir(), installation.user_data_dir()}).launcher_would_start()
            ? 0
            : 1;
    if (in_recheck)
      EXPECT_GE(run.exit_code, remains);
    else
      EXPECT_EQ(run.exit_code, remains) << run.output;
    // Where the report of the checks run again was written, it ends in that verdict.
    const auto recheck = run.output.find("depois da reparação:");
    if (recheck != std::string::npos) {
      EXPECT_NE(run.output.find(run.exit_code == 0
                                    ? "\r\nResultado: o launcher iniciaria o cliente.\r\n"
                                    : "\r\nResultado: o launcher recusaria esta instalação (",
                                recheck),
                std::string::npos)
          << run.output;
    }

    ++tally.points;
    const std::string where = part + ": " + entry_name(failed.entry);
    if (run.exit_code == 1) {
      ++tally.failed_run;
      ++tally.failed_in[where];
    } else {
      ++tally.went_on[where];
    }
    restore(entries);
    for (const entry_state& e : entries) ASSERT_EQ(tree_of(e.path), e.contents) << "not put back";
    if (HasFailure()) break;  // one point's messages say enough
  }
  empty_trash();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("%s\n",
              tally.report("repair call-failure loop, exit code 1 where something remains", seconds)
                  .c_str());
  EXPECT_EQ(tally.points, untouched.size())
      << "every call of the repair must have been failed once";
}

}  // namespace
