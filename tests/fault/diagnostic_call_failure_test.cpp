#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "diagnostic/console/run.h"
#include "launcher/run.h"
#include "tests/fault/run_checks.h"

namespace {

std::size_t finding_lines(const std::wstring& report) {
  std::size_t count = 0;
  for (std::size_t at = report.find(L"\r\n  - "); at != std::wstring::npos;
       at = report.find(L"\r\n  - ", at + 1))
    ++count;
  return count;
}

// The calls a diagnosis makes before its checks, to read what the checked
// folders are: from its first GetModuleFileNameW, which finds the
// installation folder as the checks will, up to its second, where the
// checks the launcher makes begin.
struct identity_reads {
  std::size_t from = 0, to = 0;
  std::size_t count() const { return to - from; }
};
identity_reads identity_reads_of(const std::vector<os_call>& calls) {
  identity_reads reads;
  std::vector<std::size_t> module_paths;
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (calls[i].entry == os_entry::GetModuleFileNameW) module_paths.push_back(i);
  if (module_paths.size() >= 2) reads = {module_paths[0], module_paths[1]};
  return reads;
}

// Fails the 1st, 2nd, ... platform call of a diagnosis of an intact
// installation. Past the identity reads, it fails the same call of a
// launcher run under "--verificar --silencioso": the two make the same
// calls up to the end of the checks, so each failed call must give both
// the same exit code, and the diagnostic must say why in a finding, or
// report nothing wrong at all. A failed identity read changes nothing in
// the report, and leaves the folders either read as they are or known as
// unreadable, so that no repair follows a report on what it could not see.
TEST(DiagnosticCallFailureLoop, EachFailedCallGivesTheLaunchersExitCodeAndAFindingOrACleanReport) {
  const test_installation installation;
  std::vector<os_call> untouched;
  diagnosis clean;
  {
    syscall_journal journal;
    installation.feed(journal, L"");
    clean = diagnose();
    ASSERT_EQ(clean.exit_code, 0) << ::testing::PrintToString(clean.text);
    ASSERT_TRUE(clean.folders.readable() && clean.folders.install_dir &&
                clean.folders.user_data_dir);
    expect_handles_released(journal);
    untouched = journal.calls();
  }
  const identity_reads reads = identity_reads_of(untouched);
  ASSERT_GT(reads.count(), 0u) << "the folders are read before the checks";
  // The launcher's view of the diagnosis: its calls without the identity reads.
  std::vector<os_call> checks = untouched;
  checks.erase(checks.begin() + reads.from, checks.begin() + reads.to);
  const std::vector<run_step> steps = steps_of(checks, installation);

  loop_tally tally;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t n = 1;; ++n) {
    diagnosis done;
    std::vector<os_call> calls;
    std::vector<std::string> handle_faults;
    {
      syscall_journal journal;
      installation.feed(journal, L"");
      journal.fail_call(n);
      done = diagnose();
      calls = journal.calls();
      handle_faults = journal.handle_faults();
    }
    if (calls.size() < n) {
      EXPECT_EQ(done.exit_code, 0);
      break;
    }
    ASSERT_LE(n, untouched.size());
    const os_call& failed = untouched[n - 1];
    const bool identity_read = n - 1 >= reads.from && n - 1 < reads.to;
    // The same call in the launcher's run: n less the identity reads before it.
    const std::size_t in_checks = n - 1 < reads.from ? n : n - reads.count();
    const char* step = identity_read ? "folder identities" : step_name(steps[in_checks - 1]);
    SCOPED_TRACE("failing call " + std::to_string(n) + ", " + entry_name(failed.entry) + " in " +
                 step + " on " + std::string(failed.path.begin(), failed.path.end()));
    const std::string differs = first_difference(calls, untouched, n);
    ASSERT_TRUE(differs.empty()) << differs;
    for (const std::string& fault : handle_faults) ADD_FAILURE() << fault;

    if (identity_read) {
      EXPECT_EQ(done.exit_code, 0);
      EXPECT_EQ(done.text, clean.text) << "a failed identity read changed the report";
      EXPECT_TRUE(!done.folders.readable() || same_folders(done.folders, clean.folders))
          << "folders read in part pass for read";
      tally.went_on_at(std::string(step) + ": " + entry_name(failed.entry));
      if (HasFailure()) break;
      continue;
    }

    int launcher_exit_code;
    {
      syscall_journal launcher_journal;
      installation.feed(launcher_journal, L"--verificar --silencioso");
      launcher_journal.fail_call(in_checks);
      launcher_exit_code = run_launcher();
      ASSERT_GE(launcher_journal.calls().size(), in_checks);
      ASSERT_EQ(launcher_journal.calls()[in_checks - 1].entry, failed.entry)
          << "the launcher failed another call";
      ASSERT_EQ(launcher_journal.calls()[in_checks - 1].path, failed.path)
          << "the launcher failed another call";
    }

    EXPECT_EQ(done.exit_code, launcher_exit_code) << ::testing::PrintToString(done.text);
    if (done.exit_code == 1) {
      tally.failed_the_run(step);
      EXPECT_GE(finding_lines(done.text), 1u) << ::testing::PrintToString(done.text);
      EXPECT_NE(done.text.find(L"\r\nResultado: o launcher recusaria esta instalação ("),
                std::wstring::npos);
    } else {
      tally.went_on_at(std::string(step) + ": " + entry_name(failed.entry));
      EXPECT_EQ(finding_lines(done.text), 0u) << ::testing::PrintToString(done.text);
      EXPECT_NE(done.text.find(L"\r\nResultado: o launcher iniciaria o cliente.\r\n"),
                std::wstring::npos);
    }
    if (HasFailure()) break;  // one point's messages say enough
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf(
      "%s\n",
      tally.report("diagnostic call-failure loop, with the launcher's runs", seconds).c_str());
  EXPECT_EQ(tally.points(), untouched.size())
      << "every call of the diagnosis must have been failed once";
}

}  // namespace
