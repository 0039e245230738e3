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

// Fails the 1st, 2nd, ... platform call of a diagnosis of an intact
// installation, and the same call of a launcher run under "--verificar
// --silencioso": the two make the same calls up to the end of the checks,
// so each failed call must give both the same exit code, and the
// diagnostic must say why in a finding, or report nothing wrong at all.
TEST(DiagnosticCallFailureLoop, EachFailedCallGivesTheLaunchersExitCodeAndAFindingOrACleanReport) {
  const test_installation installation;
  std::vector<os_call> untouched;
  {
    syscall_journal journal;
    installation.feed(journal, L"");
    const diagnosis clean = diagnose();
    ASSERT_EQ(clean.exit_code, 0) << ::testing::PrintToString(clean.text);
    expect_handles_released(journal);
    untouched = journal.calls();
  }
  const std::vector<run_step> steps = steps_of(untouched, installation);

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
    SCOPED_TRACE("failing call " + std::to_string(n) + ", " + entry_name(failed.entry) + " in " +
                 step_name(steps[n - 1]) + " on " +
                 std::string(failed.path.begin(), failed.path.end()));
    for (std::size_t i = 0; i < n; ++i)
      ASSERT_TRUE(calls[i].entry == untouched[i].entry && calls[i].path == untouched[i].path)
          << "call " << i + 1 << " differs from the untouched diagnosis";
    for (const std::string& fault : handle_faults) ADD_FAILURE() << fault;

    int launcher_exit_code;
    {
      syscall_journal launcher_journal;
      installation.feed(launcher_journal, L"--verificar --silencioso");
      launcher_journal.fail_call(n);
      launcher_exit_code = run_launcher();
      ASSERT_GE(launcher_journal.calls().size(), n);
      ASSERT_EQ(launcher_journal.calls()[n - 1].entry, failed.entry)
          << "the launcher failed another call";
      ASSERT_EQ(launcher_journal.calls()[n - 1].path, failed.path)
          << "the launcher failed another call";
    }

    ++tally.points;
    EXPECT_EQ(done.exit_code, launcher_exit_code) << ::testing::PrintToString(done.text);
    if (done.exit_code == 1) {
      ++tally.failed_run;
      ++tally.failed_in[step_name(steps[n - 1])];
      EXPECT_GE(finding_lines(done.text), 1u) << ::testing::PrintToString(done.text);
      EXPECT_NE(done.text.find(L"\r\nResultado: o launcher recusaria esta instalação ("),
                std::wstring::npos);
    } else {
      ++tally.went_on[std::string(step_name(steps[n - 1])) + ": " + entry_name(failed.entry)];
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
  EXPECT_EQ(tally.points, untouched.size())
      << "every call of the diagnosis must have been failed once";
}

}  // namespace
