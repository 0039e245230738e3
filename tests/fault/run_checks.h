#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "tests/support/syscall_journal.h"
#include "tests/support/test_installation.h"

// The step of the run a journaled call belongs to, read from the journal:
// each step opens with a call only it makes.
enum class run_step {
  options,
  install_dir,
  protected_files,
  forbidden_entries,
  module_scan,
  user_data,
  client_start,
  failure_handler
};
const char* step_name(run_step step);
std::vector<run_step> steps_of(const std::vector<os_call>& calls,
                               const test_installation& installation);

// Whether failing the call at `index` of a run that passes untouched fails
// that run. It does not when the launcher may read the failure as a plain
// answer: a command line that cannot be read or split is no options, a
// release's result is ignored, an attribute query for a forbidden name that
// fails means the name is absent, so does the first query of the user-data
// folder, and a listing that cannot be opened or ends early leaves less to
// check.
bool failing_fails_run(const std::vector<os_call>& calls, const std::vector<run_step>& steps,
                       std::size_t index, const test_installation& installation);

// Exit code 0, no box, the Direct3D build started from the installation.
void expect_passed_run(const syscall_journal& journal, int exit_code,
                       const test_installation& installation);
// Exit code 1, one warning box (none when silent) as the run's last call,
// made with no handle open, and no client started.
void expect_failed_run(const syscall_journal& journal, int exit_code, bool silent);
// Every handle acquired was released once, in reverse order, and none that
// was never created.
void expect_handles_released(const syscall_journal& journal);

// Empty when the first `n` calls of a run are the untouched run's (the same
// entry on the same path); else which call differs, with the calls before
// it in both runs, for the loop's failure message.
std::string first_difference(const std::vector<const os_call*>& run,
                             const std::vector<const os_call*>& untouched, std::size_t n);
std::string first_difference(const std::vector<os_call>& run, const std::vector<os_call>& untouched,
                             std::size_t n);

// What a loop went through, for its report line: each point is counted
// once, as one that failed the run or one that let it go on.
struct loop_tally {
  std::map<std::string, std::size_t> failed_in;  // step -> points that failed the run
  std::map<std::string, std::size_t> went_on;    // "step: entry" -> points that let it go on
  void failed_the_run(const std::string& step) { ++failed_in[step]; }
  void went_on_at(const std::string& where) { ++went_on[where]; }
  std::size_t failed_run() const;
  std::size_t passed() const;
  std::size_t points() const { return failed_run() + passed(); }
  std::string report(const std::string& loop, double seconds) const;
};
