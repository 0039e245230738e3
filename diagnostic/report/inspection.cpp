#include "diagnostic/report/inspection.h"

#include "diagnostic/steps/check_progress.h"
#include "os/syscalls.h"
#include "verify/install_dir.h"
#include "verify/installation.h"
#include "verify/path_in.h"

namespace {

// The diagnostic's side of the checks: every finding is kept, and the
// check goes on.
class recorder final : public findings {
 public:
  explicit recorder(inspection& result) : result_(result) {}

  void entering(check_step step) override {
    current_ = &result_.steps[static_cast<std::size_t>(step)];
    current_->examined = true;
  }

  void walking(const std::wstring& user_data_dir, bool exists) override {
    result_.user_data_dir = user_data_dir;
    result_.user_data_exists = exists;
    subfolder_prefix_ = path_in(user_data_dir, L"");
  }

  void listed(const std::wstring& folder, std::uint32_t entries) override {
    // Counted for the folder directly in the user-data folder that holds it.
    if (subfolder_prefix_.empty() || folder.size() <= subfolder_prefix_.size() ||
        folder.compare(0, subfolder_prefix_.size(), subfolder_prefix_) != 0)
      return;
    result_.subfolder_entries[folder.substr(0, folder.find(L'\\', subfolder_prefix_.size()))] +=
        entries;
  }

  void report(const finding& found) override {
    // First of all: anything else may overwrite the thread's last error.
    const DWORD error = os.GetLastError();
    recorded_finding kept;
    kept.what = found.what;
    kept.entry = entry_path(found);
    if (found.name) kept.name = found.name;
    kept.error = error;
    kept.status = found.status;
    if (found.expected_digest) kept.expected_digest = found.expected_digest;
    if (found.found_digest) kept.found_digest = *found.found_digest;
    kept.entry_count = found.entry_count;
    kept.attributes = found.attributes;
    current_->findings.push_back(std::move(kept));
  }

 private:
  inspection& result_;
  std::wstring subfolder_prefix_;  // the user-data folder and its separator
  // Until the first step begins, findings are about the installation folder.
  inspection::step_findings* current_ = &result_.steps[0];
};

}  // namespace

std::size_t inspection::problem_count() const {
  std::size_t count = 0;
  for (const step_findings& s : steps) count += s.findings.size();
  return count;
}

inspection inspect(const diagnostic_request& request, check_progress* progress) {
  inspection result;
  recorder recorded(result);
  progress_relay found(recorded, progress);
  result.install_dir = request.install_dir.empty() ? program_folder(found) : request.install_dir;
  if (progress) progress->examining(result.install_dir);
  check_installation(result.install_dir, request.user_data_dir, found);
  return result;
}
