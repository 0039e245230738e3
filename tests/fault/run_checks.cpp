/*
 * Reads the journal of a run to say which step each platform call belongs to, whether failing that
 * call should fail the run, and whether the run then ended as a passed or a failed one should.
 * `steps_of` labels the calls first; `failing_fails_run` takes those labels together with the same
 * journal, index for index. `first_difference` compares a run with the untouched one up to the
 * failed call, and `loop_tally` sums up the points for the report line. Nothing is kept between
 * calls except the tally's own counts.
 */
#include "tests/fault/run_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

const wchar_t* const forbidden_names[] = {L"init.lua", L"modules", L"data", L"layouts", L"mods"};

bool is_release(os_entry e) {
  return e == os_entry::CloseHandle || e == os_entry::FindClose || e == os_entry::LocalFree ||
         e == os_entry::BCryptDestroyHash || e == os_entry::BCryptCloseAlgorithmProvider;
}

// Matches the whole path, case included: an entry below one of these folders does not count as the
// folder.
bool names_forbidden_entry(const std::wstring& path, const test_installation& installation) {
  return std::any_of(
      std::begin(forbidden_names), std::end(forbidden_names),
      [&](const wchar_t* name) { return path == installation.install_dir() + L"\\" + name; });
}

}  // namespace

const char* step_name(run_step step) {
  switch (step) {
    case run_step::options: return "options";
    case run_step::install_dir: return "install folder";
    case run_step::protected_files: return "protected files";
    case run_step::forbidden_entries: return "forbidden entries";
    case run_step::module_scan: return "module scan";
    case run_step::user_data: return "user data";
    case run_step::client_start: return "client start";
    case run_step::failure_handler: return "failure handler";
  }
  // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
  // warn when a new step lacks a name.
  return "?";
}

// The result has one step per call. A call that opens no step takes the step of the call before
// it, and those before the first opening call stay under `options`.
std::vector<run_step> steps_of(const std::vector<os_call>& calls,
                               const test_installation& installation) {
  std::vector<run_step> steps;
  run_step step = run_step::options;
  for (const os_call& call : calls) {
    switch (call.entry) {
      case os_entry::GetModuleFileNameW: step = run_step::install_dir; break;
      case os_entry::GetFileAttributesW:
        // The forbidden names must be tried first: they lie in the installation too, so the prefix
        // test below would take them for protected files. A query outside the installation leaves
        // the step unchanged.
        if (names_forbidden_entry(call.path, installation))
          step = run_step::forbidden_entries;
        else if (call.path.rfind(installation.install_dir() + L"\\", 0) == 0)
          step = run_step::protected_files;
        break;
      case os_entry::FindFirstFileW:
        if (call.path == installation.install_dir() + L"\\*.dll") step = run_step::module_scan;
        break;
      case os_entry::SHGetFolderPathW: step = run_step::user_data; break;
      case os_entry::CreateProcessW: step = run_step::client_start; break;
      case os_entry::MessageBoxW: step = run_step::failure_handler; break;
      default: break;
    }
    // Pushed after the switch, so an opening call already carries its new step.
    steps.push_back(step);
  }
  return steps;
}

// `steps` must come from `steps_of` on these same `calls`, and `index` must lie within both. The
// exemptions are tried in turn; a call that none covers fails the run.
bool failing_fails_run(const std::vector<os_call>& calls, const std::vector<run_step>& steps,
                       std::size_t index, const test_installation& installation) {
  const os_call& call = calls[index];
  const run_step step = steps[index];
  if (step == run_step::options || is_release(call.entry)) return false;
  // Only these two steps excuse a listing; in another step its failure fails the run.
  if ((step == run_step::module_scan || step == run_step::user_data) &&
      (call.entry == os_entry::FindFirstFileW || call.entry == os_entry::FindNextFileW))
    return false;
  if (call.entry == os_entry::GetFileAttributesW) {
    if (step == run_step::forbidden_entries) return false;
    // The search stops before `index`, so a query never finds itself. With queries of the folder
    // at 40 and 44, failing 40 finds none earlier and the run goes on; failing 44 finds 40 and the
    // run fails.
    if (step == run_step::user_data && call.path == installation.user_data_dir())
      return std::any_of(calls.begin(), calls.begin() + index, [&](const os_call& earlier) {
        return earlier.entry == os_entry::GetFileAttributesW && earlier.path == call.path;
      });
  }
  return true;
}

void expect_passed_run(const syscall_journal& journal, int exit_code,
                       const test_installation& installation) {
  EXPECT_EQ(exit_code, 0);
  EXPECT_TRUE(journal.message_boxes().empty());
  // Fatal, since `front()` below needs an element; it leaves this function only, and the caller
  // goes on.
  ASSERT_EQ(journal.client_starts().size(), 1u) << "the client must be started once";
  const client_start& start = journal.client_starts().front();
  const std::wstring client = installation.install_dir() + L"\\Vornaxel RPG_dx.exe";
  EXPECT_EQ(start.application, client);
  // The path holds a space, so the quotes keep it one argument.
  EXPECT_EQ(start.command_line, L"\"" + client + L"\"");
  EXPECT_EQ(start.current_directory, installation.install_dir());
}

void expect_failed_run(const syscall_journal& journal, int exit_code, bool silent) {
  EXPECT_EQ(exit_code, 1);
  EXPECT_TRUE(journal.client_starts().empty()) << "a failed run started the client";
  for (const os_call& call : journal.calls()) {
    // A journaled CreateProcessW is accepted only if it failed, as when it is the call the loop
    // chose.
    if (call.entry == os_entry::CreateProcessW) {
      EXPECT_TRUE(call.failed) << "CreateProcessW was reached, and not as the failing call";
    }
  }
  if (silent) {
    EXPECT_TRUE(journal.message_boxes().empty()) << "a box under --silencioso";
    return;
  }
  ASSERT_EQ(journal.message_boxes().size(), 1u);
  const message_box& box = journal.message_boxes().front();
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(
      box.text,
      L"A instalacao foi alterada ou esta incompleta. Reinstale o cliente oficial do Vornaxel.");
  EXPECT_EQ(box.caption, L"Vornaxel RPG");
  EXPECT_EQ(box.style, 0x30u);
  const os_call& last = journal.calls().back();
  EXPECT_EQ(last.entry, os_entry::MessageBoxW) << "the box must be the run's last call";
  EXPECT_EQ(last.open_before, 0u) << "a handle was still open when the box was shown";
}

void expect_handles_released(const syscall_journal& journal) {
  for (const std::string& fault : journal.handle_faults()) ADD_FAILURE() << fault;
}

namespace {

std::size_t total(const std::map<std::string, std::size_t>& counts) {
  std::size_t sum = 0;
  for (const auto& entry : counts) sum += entry.second;
  return sum;
}

}  // namespace

// `n` may exceed either run: `same` is false past an end, so a missing call counts as a
// difference. If the run made 3 calls, the untouched one 5 and `n` is 5, the text names call 4 and
// gives "(none)" for this run.
std::string first_difference(const std::vector<const os_call*>& run,
                             const std::vector<const os_call*>& untouched, std::size_t n) {
  const auto same = [&](std::size_t i) {
    return i < run.size() && i < untouched.size() && run[i]->entry == untouched[i]->entry &&
           run[i]->path == untouched[i]->path;
  };
  std::size_t i = 0;
  while (i < n && same(i)) ++i;
  if (i == n) return {};
  const auto described = [](const std::vector<const os_call*>& calls, std::size_t k) {
    if (k >= calls.size()) return std::string("(none)");
    const os_call& c = *calls[k];
    return std::string(entry_name(c.entry)) + " " + std::string(c.path.begin(), c.path.end()) +
           (c.failed ? " (failed)" : "");
  };
  std::string text =
      "call " + std::to_string(i + 1) + " differs from the untouched run: " + described(run, i) +
      " for " + described(untouched, i) + "\n  the calls before it, this run | the untouched run:";
  // Compared before subtracting, as `i` is unsigned. With `i` 9 the list starts at `k` 3 and shows
  // calls 4 to 9; with `i` 4 it starts at the first call.
  for (std::size_t k = i > 6 ? i - 6 : 0; k < i; ++k)
    text +=
        "\n  " + std::to_string(k + 1) + " " + described(run, k) + " | " + described(untouched, k);
  return text;
}

std::string first_difference(const std::vector<os_call>& run, const std::vector<os_call>& untouched,
                             std::size_t n) {
  // The pointers refer to the caller's vectors, which outlive the comparison; no call is copied.
  const auto pointers = [](const std::vector<os_call>& calls) {
    std::vector<const os_call*> to;
    to.reserve(calls.size());
    for (const os_call& c : calls) to.push_back(&c);
    return to;
  };
  return first_difference(pointers(run), pointers(untouched), n);
}

std::size_t loop_tally::failed_run() const { return total(failed_in); }
std::size_t loop_tally::passed() const { return total(went_on); }

std::string loop_tally::report(const std::string& loop, double seconds) const {
  const auto list = [](const std::map<std::string, std::size_t>& counts) {
    std::string text;
    for (const auto& [where, count] : counts)
      text += (text.empty() ? "" : ", ") + where + " " + std::to_string(count);
    return text;
  };
  char text[200];
  // The buffer bounds this first line alone: a long loop name is cut there, while the lists are
  // appended afterwards as strings, whole.
  std::snprintf(text, sizeof text,
                "%s: %zu failure points, %zu failed the run, %zu passed as allowed, in %.2f s",
                loop.c_str(), points(), failed_run(), passed(), seconds);
  return text + ("\n  failed the run, by step: " + list(failed_in)) +
         (went_on.empty() ? "" : "\n  passed as allowed: " + list(went_on));
}
