#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "diagnostic/report/inspection.h"
#include "diagnostic/run.h"
#include "tests/fault/recycle_bin_state.h"
#include "tests/fault/run_checks.h"
#include "tests/support/fake_release_server.h"
#include "tests/unit/syscall_override.h"
#include "verify/protected_files.h"

namespace {

// The release files a restore puts back: one of other content, one
// missing, one with a folder in its place.
const wchar_t* const altered = L"data.zip";
const wchar_t* const missing = L"LICENSE";
const wchar_t* const covered = L"libEGL.dll";

void break_installation(const test_installation& installation) {
  const std::wstring& install = installation.install_dir();
  for (const std::wstring& name : names_in(install))
    if (name.rfind(L"vornaxel-restore-", 0) == 0) remove_tree(install + L'\\' + name);
  for (const wchar_t* name : {altered, missing, covered}) remove_tree(install + L'\\' + name);
  write_file(install + L'\\' + altered, "alterado");
  make_folder(install + L'\\' + covered);
  write_file(install + L'\\' + covered + L"\\dentro.txt", "dentro");
  empty_trash();
}

std::string release_bytes(const wchar_t* name) { return read_file(release_dir() + L'\\' + name); }

// After any point: each place holds its old entry, with the bin holding
// nothing of it, or the release's file, with the old entry whole in the
// bin; never other bytes, and never a temporary file beside them.
void expect_old_or_restored(const test_installation& installation) {
  const std::wstring& install = installation.install_dir();
  const std::multimap<std::string, std::wstring> trashed = trashed_items();
  const tree old_altered{{L"", "alterado"}};
  const tree old_covered{{L"\\", ""}, {L"\\dentro.txt", "dentro"}};
  for (const auto& [name, old] : {std::pair<const wchar_t*, const tree*>{altered, &old_altered},
                                  {missing, nullptr},
                                  {covered, &old_covered}}) {
    const std::wstring path = install + L'\\' + name;
    SCOPED_TRACE(::testing::PrintToString(path));
    const auto [first, last] = trashed.equal_range(unix_path_of(path));
    const auto in_bin = static_cast<std::size_t>(std::distance(first, last));
    const bool restored =
        exists(path) &&
        !(::GetFileAttributesW(verbatim(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
        read_file(path) == release_bytes(name);
    if (restored) {
      EXPECT_EQ(in_bin, old ? 1u : 0u) << "restored, the old entry must be in the bin";
      if (old && in_bin == 1) {
        EXPECT_EQ(tree_of(first->second), *old);
      }
    } else if (old && in_bin == 1) {
      // The old entry in the bin and its place empty: what Ctrl+C or a
      // failed rename may leave, nothing lost.
      EXPECT_FALSE(exists(path)) << "the place holds other bytes";
      EXPECT_EQ(tree_of(first->second), *old);
    } else {
      EXPECT_EQ(in_bin, 0u);
      if (old) {
        EXPECT_EQ(tree_of(path), *old) << "the place holds other bytes";
      } else {
        EXPECT_FALSE(exists(path)) << "the place holds other bytes";
      }
    }
  }
  EXPECT_LE(trashed.size(), 2u) << "the bin holds something else";
  for (const std::wstring& name : names_in(install))
    EXPECT_NE(name.rfind(L"vornaxel-restore-", 0), 0u) << "a temporary file stayed";
}

struct restore_run {
  int exit_code = -1;
  std::vector<os_call> calls;
  std::vector<std::string> handle_faults;
  std::string output;
};

restore_run restore_failing(const test_installation& installation, const diagnosis& done,
                            std::size_t n) {
  const os_override saved;
  os.GetStdHandle = std_handle;
  os.GetConsoleMode = console_mode;
  os.WriteFile = write_report;
  written.clear();
  restore_run run;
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

// Fails the 1st, 2nd, ... platform call of a repair under "--reparar" that
// restores three release files from a scripted server, after its report:
// the identities, the free space, the network, the temporary files, the
// moves of the old entries, the renames, the output and the checks run
// again. At every point each place holds its old entry, or the release's
// file with the old entry in the bin, never other bytes; no temporary file
// stays; every handle, the network's too, is released once; the exit code
// is the verdict of what remains.
TEST(RestoreCallFailureLoop, EachPlaceHoldsItsOldEntryOrTheReleasesFileAndNothingStays) {
  // Wine makes the trash only in a folder that exists, once in a process:
  // the loops empty it, and never remove it.
  const std::wstring trash = trash_dir();
  ::CreateDirectoryW(trash.substr(0, trash.rfind(L'\\')).c_str(), nullptr);
  empty_trash();

  const test_installation installation;
  fake_release_server server;
  break_installation(installation);
  diagnosis done;
  {
    syscall_journal journal;
    installation.feed(journal, L"--reparar");
    done = diagnose();
  }
  ASSERT_EQ(done.exit_code, 1);

  std::vector<os_call> untouched;
  {
    const restore_run run = restore_failing(installation, done, 0);
    ASSERT_EQ(run.exit_code, 0) << run.output;
    for (const std::string& fault : run.handle_faults) ADD_FAILURE() << fault;
    untouched = run.calls;
    expect_old_or_restored(installation);
    for (const wchar_t* name : {altered, missing, covered})
      ASSERT_EQ(read_file(installation.install_dir() + L'\\' + name), release_bytes(name));
  }
  // The checks run again begin where the program's path is read the last time.
  std::size_t recheck_from = untouched.size();
  while (recheck_from > 0 && untouched[recheck_from - 1].entry != os_entry::GetModuleFileNameW)
    --recheck_from;
  ASSERT_GT(recheck_from, 0u);
  --recheck_from;

  loop_tally tally;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t n = 1;; ++n) {
    break_installation(installation);
    const restore_run run = restore_failing(installation, done, n);
    if (run.calls.size() < n) {
      EXPECT_EQ(run.exit_code, 0);
      break;
    }
    ASSERT_LE(n, untouched.size());
    const os_call& failed = untouched[n - 1];
    const bool in_recheck = n - 1 >= recheck_from;
    const std::string part = in_recheck ? "checks run again" : "restore";
    SCOPED_TRACE("failing call " + std::to_string(n) + ", " + entry_name(failed.entry) +
                 " in the " + part + " on " + std::string(failed.path.begin(), failed.path.end()));
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_TRUE(run.calls[i].entry == untouched[i].entry &&
                  run.calls[i].path == untouched[i].path)
          << "call " << i + 1 << " differs from the untouched repair";
    for (const std::string& fault : run.handle_faults) ADD_FAILURE() << fault;
    expect_old_or_restored(installation);

    const int remains =
        inspect({installation.install_dir(), installation.user_data_dir()}).launcher_would_start()
            ? 0
            : 1;
    if (in_recheck)
      EXPECT_GE(run.exit_code, remains);
    else
      EXPECT_EQ(run.exit_code, remains) << run.output;

    ++tally.points;
    const std::string where = part + ": " + entry_name(failed.entry);
    if (run.exit_code == 1) {
      ++tally.failed_run;
      ++tally.failed_in[where];
    } else {
      ++tally.went_on[where];
    }
    if (HasFailure()) break;  // one point's messages say enough
  }
  empty_trash();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf(
      "%s\n",
      tally.report("restore call-failure loop, exit code 1 where something remains", seconds)
          .c_str());
  EXPECT_EQ(tally.points, untouched.size())
      << "every call of the restore must have been failed once";
}

}  // namespace
