#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "diagnostic/steps/step_titles.h"
#include "verify/findings.h"

// What the diagnostic is asked to examine. An empty folder means the
// launcher's own choice: the folder of this program, the current user's
// per-user data folder.
struct diagnostic_request {
  std::wstring install_dir;
  std::wstring user_data_dir;
};

// A finding as the diagnostic keeps it, with why the failed call failed.
struct recorded_finding {
  problem what = problem::missing;
  std::wstring entry;  // full path; empty for a finding about no entry
  std::wstring name;   // its name in its folder as the check had it; empty for a folder itself
  DWORD error = 0;     // the thread's last error when it was reported
  long status = 0;     // the failed call's own status, when it has one
  std::string expected_digest, found_digest;
  std::uint32_t entry_count = 0;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;  // as the check read them, where it did
};

// What the checks found on one installation, step by step.
struct inspection {
  struct step_findings {
    bool examined = false;  // the step ran
    std::vector<recorded_finding> findings;
  };
  std::wstring install_dir;       // empty when the program's own path could not be read
  std::wstring user_data_dir;     // the folder walked; empty when it could not be found
  bool user_data_exists = false;  // it was there to walk
  // For each folder directly in the user-data folder, by its full path, the
  // entries inside it at any depth, as far as the walk got.
  std::map<std::wstring, std::uint32_t> subfolder_entries;
  std::array<step_findings, check_step_count> steps;
  // The repair after this report offers to download its release files
  // again, which the advice then tells of.
  bool restore_offered = false;

  const step_findings& step(check_step s) const { return steps[static_cast<std::size_t>(s)]; }
  std::size_t problem_count() const;
  // The launcher starts the client exactly when its checks find nothing.
  bool launcher_would_start() const { return problem_count() == 0; }
};

class check_progress;

// Runs every check the launcher runs on the requested installation and
// records each finding instead of stopping at the first; tells `progress`,
// when given, how far the checks have got.
inspection inspect(const diagnostic_request& request, check_progress* progress = nullptr);
