#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "launcher/run.h"
#include "tests/fault/counting_new.h"
#include "tests/fault/run_checks.h"

namespace {

std::size_t first_call(const std::vector<os_call>& calls, os_entry entry) {
  std::size_t i = 0;
  while (i < calls.size() && calls[i].entry != entry) ++i;
  return i;
}

// The hash object lives in memory the digest supplies: that memory must be
// freed only after the hash object is destroyed.
void expect_hash_buffers_outlive_their_hashes(const syscall_journal& journal) {
  const std::vector<os_call>& calls = journal.calls();
  for (std::size_t created = 0; created < calls.size(); ++created) {
    if (calls[created].entry != os_entry::BCryptCreateHash || calls[created].handles.empty())
      continue;
    const void* hash = calls[created].handles[0];
    const void* buffer = calls[created].object_buffer;
    ASSERT_NE(buffer, nullptr) << "the hash object was given no memory of the digest's own";
    std::size_t destroyed = created + 1;
    while (destroyed < calls.size() && !(calls[destroyed].entry == os_entry::BCryptDestroyHash &&
                                         calls[destroyed].handles.at(0) == hash))
      ++destroyed;
    ASSERT_LT(destroyed, calls.size())
        << "the hash of call " << created + 1 << " was never destroyed";
    const auto& memory = journal.memory();
    const auto freed = std::find_if(memory.begin(), memory.end(), [&](const memory_event& e) {
      return e.freed && e.pointer == buffer && e.calls_before > created;
    });
    ASSERT_NE(freed, memory.end())
        << "the hash object buffer of call " << created + 1 << " was never freed";
    EXPECT_GT(freed->calls_before, destroyed) << "the hash object buffer of call " << created + 1
                                              << " was freed before its hash was destroyed";
  }
}

struct loop_case {
  bool silent;
  bool refused;  // the user data holds a script: the run fails even when nothing else does
};

installation_layout layout_for(const loop_case& c) {
  installation_layout layout = permitted_layout();
  if (c.refused) layout.user_data.push_back(L"cache\\maps\\mod.lua");
  return layout;
}

// Fails the 1st, 2nd, ... allocation of a whole run, until a run ends
// without reaching the allocation to fail. On the intact installation every
// point turns a passed run into a failed one; on the refused one the failure
// raised by the check itself allocates too, and failing that allocation must
// end the run the same way.
class AllocationFailureLoop : public ::testing::TestWithParam<loop_case> {};

TEST_P(AllocationFailureLoop, EveryFailedAllocationEndsTheRunOneWayAndReleasesEveryHandle) {
  const loop_case c = GetParam();
  const std::wstring arguments = c.silent ? L"--silencioso" : L"";
  const test_installation installation(layout_for(c));
  const auto expect_untouched_outcome = [&](const syscall_journal& journal, int exit_code) {
    if (c.refused)
      expect_failed_run(journal, exit_code, c.silent);
    else
      expect_passed_run(journal, exit_code, installation);
  };

  std::size_t untouched_allocations = 0;
  std::vector<os_call> untouched;
  {
    syscall_journal journal;
    installation.feed(journal, arguments);
    int exit_code;
    {
      const armed_allocations counting;
      exit_code = run_launcher();
      untouched_allocations = counting.count();
    }
    expect_untouched_outcome(journal, exit_code);
    expect_handles_released(journal);
    expect_hash_buffers_outlive_their_hashes(journal);
    untouched = journal.calls();
  }
  ASSERT_FALSE(HasFailure()) << "the run to fail must end as planned when nothing fails";
  ASSERT_GT(untouched_allocations, 0u);
  const std::vector<run_step> steps = steps_of(untouched, installation);

  loop_tally tally;
  const auto began = std::chrono::steady_clock::now();
  for (std::size_t n = 1;; ++n) {
    syscall_journal journal;
    installation.feed(journal, arguments);
    int exit_code;
    std::size_t counted;
    std::size_t failed_after;
    {
      const armed_allocations armed(n);
      exit_code = run_launcher();
      counted = armed.count();
      failed_after = armed.failed_after_calls();
    }
    if (counted < n) {
      expect_untouched_outcome(journal, exit_code);
      break;
    }
    ASSERT_GT(failed_after, 0u) << "an allocation before the run's first platform call";
    ASSERT_LT(failed_after, untouched.size());
    // Between two calls: the step of the one before, or of the one after it
    // when that one opens a new step.
    const run_step before = steps[failed_after - 1];
    const run_step after = steps[failed_after];
    const std::string where = before == after
                                  ? step_name(before)
                                  : std::string(step_name(before)) + " > " + step_name(after);
    SCOPED_TRACE("failing allocation " + std::to_string(n) + ", after call " +
                 std::to_string(failed_after) + " " +
                 entry_name(untouched[failed_after - 1].entry) + " in " + where);

    tally.failed_the_run(where);
    expect_failed_run(journal, exit_code, c.silent);
    expect_handles_released(journal);
    expect_hash_buffers_outlive_their_hashes(journal);
    if (HasFailure()) break;  // one point's messages say enough
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  const std::string report =
      tally.report(std::string("allocation-failure loop, ") +
                       (c.refused ? "refused installation, " : "intact installation, ") +
                       (c.silent ? "silent" : "with box"),
                   seconds);
  std::printf("%s\n", report.c_str());
  RecordProperty("failure_points", static_cast<int>(tally.points()));
  EXPECT_EQ(tally.points(), untouched_allocations)
      << "every allocation of the run must have been failed once";
}

INSTANTIATE_TEST_SUITE_P(Runs, AllocationFailureLoop,
                         ::testing::Values(loop_case{false, false}, loop_case{true, false},
                                           loop_case{false, true}, loop_case{true, true}),
                         [](const ::testing::TestParamInfo<loop_case>& info) {
                           return std::string(info.param.refused ? "Refused" : "Intact") +
                                  (info.param.silent ? "Silent" : "WithBox");
                         });

// The options are read before the failure handler's scope begins, so that
// step must not allocate: an exhausted allocation there would have no
// handler to end the run. Whatever the command line holds, the first
// allocation of a run comes after GetModuleFileNameW.
TEST(AllocationFailure, OptionStepAllocatesNothing) {
  std::wstring many;
  for (int i = 0; i < 200; ++i)
    many += L" \"argument number " + std::to_wstring(i) + L"\" --opengl";
  const std::wstring command_lines[] = {
      L"",
      L"--verificar --silencioso --opengl",
      L"\"--opengl\" x --OPENGL --opengl=1 /opengl -silencioso --verificar --verificar",
      many,
  };
  const test_installation installation;
  for (const std::wstring& arguments : command_lines) {
    SCOPED_TRACE(std::string(arguments.begin(),
                             arguments.begin() + std::min<std::size_t>(arguments.size(), 60)));
    syscall_journal journal;
    installation.feed(journal, arguments);
    std::size_t allocations;
    {
      const armed_allocations counting;
      run_launcher();
      allocations = counting.count();
    }
    const std::size_t module_path = first_call(journal.calls(), os_entry::GetModuleFileNameW);
    ASSERT_LT(module_path, journal.calls().size());
    EXPECT_GT(allocations, 0u);
    ASSERT_FALSE(journal.memory().empty());
    EXPECT_GT(journal.memory().front().calls_before, module_path)
        << "an allocation before GetModuleFileNameW, in the option step";
    std::printf("option step: 0 allocations before GetModuleFileNameW (call %zu); %zu in the run\n",
                module_path + 1, allocations);
  }
}

}  // namespace
