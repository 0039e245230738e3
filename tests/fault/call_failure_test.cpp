/*
 * Checks how the launcher takes the failure of each platform call in turn. A first run with
 * nothing failing gives the reference list of calls, which is divided into steps. The loop then
 * repeats the run on a fresh journal with call n failing, and looks up entry n - 1 of the
 * reference to decide whether that run must fail or still pass. It ends at the first run too short
 * to reach call n.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "launcher/run.h"
#include "tests/fault/run_checks.h"

namespace {

std::string describe(const os_call& call, run_step step, std::size_t n) {
  std::string text = "failing call " + std::to_string(n) + ", " + entry_name(call.entry) + " in " +
                     step_name(step);
  if (!call.path.empty()) text += " on " + std::string(call.path.begin(), call.path.end());
  return text;
}

// Fails the 1st, 2nd, ... platform call of a whole run on an intact
// installation, until a run ends without reaching the call to fail.
class CallFailureLoop : public ::testing::TestWithParam<bool> {};

TEST_P(CallFailureLoop, EveryFailedCallEndsTheRunOneWayAndReleasesEveryHandle) {
  const bool silent = GetParam();
  const std::wstring arguments = silent ? L"--silencioso" : L"";
  const test_installation installation;

  std::vector<os_call> untouched;
  {
    syscall_journal journal;
    installation.feed(journal, arguments);
    const int exit_code = run_launcher();
    expect_passed_run(journal, exit_code, installation);
    expect_handles_released(journal);
    untouched = journal.calls();
  }
  // The expect helpers record failures without ending this test, so it must stop here before a bad
  // reference run is used to judge the others.
  ASSERT_FALSE(HasFailure()) << "the run to fail must pass when nothing fails";
  const std::vector<run_step> steps = steps_of(untouched, installation);

  loop_tally tally;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t n = 1;; ++n) {
    syscall_journal journal;
    installation.feed(journal, arguments);
    journal.fail_call(n);
    const int exit_code = run_launcher();
    // If the reference run makes 40 calls, n = 41 ends here: only 40 calls are recorded, none was
    // failed, and the run stays out of the tally, which keeps its 40 points.
    if (journal.calls().size() < n) {
      EXPECT_EQ(exit_code, 0);
      break;
    }
    // Keeps n - 1 a valid index into both untouched and steps.
    ASSERT_LE(n, untouched.size()) << "the run made more calls than the untouched one";
    const os_call& failed = untouched[n - 1];
    SCOPED_TRACE(describe(failed, steps[n - 1], n));
    // Up to the failure, the same calls as the untouched run: the point failed is the one
    // classified.
    const std::string differs = first_difference(journal.calls(), untouched, n);
    ASSERT_TRUE(differs.empty()) << differs;
    // Matching calls alone would not show that a failure was injected; this confirms that call n
    // is the one that failed.
    ASSERT_TRUE(journal.calls()[n - 1].failed);

    if (failing_fails_run(untouched, steps, n - 1, installation)) {
      tally.failed_the_run(step_name(steps[n - 1]));
      expect_failed_run(journal, exit_code, silent);
    } else {
      tally.went_on_at(std::string(step_name(steps[n - 1])) + ": " + entry_name(failed.entry));
      expect_passed_run(journal, exit_code, installation);
    }
    expect_handles_released(journal);
    if (HasFailure()) break;  // one point's messages say enough
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  const std::string report =
      tally.report(silent ? "call-failure loop, silent" : "call-failure loop, with box", seconds);
  std::printf("%s\n", report.c_str());
  RecordProperty("failure_points", static_cast<int>(tally.points()));
  RecordProperty("failed_the_run", static_cast<int>(tally.failed_run()));
  EXPECT_EQ(tally.points(), untouched.size()) << "every call of the run must have been failed once";
}

INSTANTIATE_TEST_SUITE_P(Runs, CallFailureLoop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Silent" : "WithBox";
                         });

}  // namespace
