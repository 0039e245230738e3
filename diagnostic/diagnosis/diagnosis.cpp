#include "diagnostic/diagnosis/diagnosis.h"

#include "diagnostic/diagnosis/usage_text.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/report/report_text.h"
#include "os/syscalls.h"
#include "verify/install_dir.h"
#include "verify/user_data.h"

namespace {

// Hears what finding the folders yields, only to know that one could not be found.
class folder_lookup final : public findings {
 public:
  void report(const finding&) override { error = failure_code(os.GetLastError()); }
  DWORD error = 0;
};

// What the folders that the checks of `request` examine are, found as the
// checks find them, before the checks walk them: should one be swapped for
// another while they run, the repair after the report finds out. The checks
// find the folders again, and report what they find.
checked_folders before_the_checks(const diagnostic_request& request) {
  folder_lookup lookup;
  const std::wstring install =
      request.install_dir.empty() ? program_folder(lookup) : request.install_dir;
  const std::wstring user_data =
      request.user_data_dir.empty() ? locate_user_data_dir(lookup) : request.user_data_dir;
  checked_folders folders = identify_checked_folders(install, user_data);
  if (lookup.error && folders.readable()) folders.error = lookup.error;
  return folders;
}

}  // namespace

int verdict(const inspection& result) { return result.launcher_would_start() ? 0 : 1; }

diagnosis diagnose(check_progress* progress) {
  parsed_arguments arguments = read_arguments();
  if (!arguments.error.empty())
    return {2, STD_ERROR_HANDLE, usage_text(arguments.error), std::move(arguments), {}, {}};
  checked_folders folders = before_the_checks(arguments.request);
  inspection result = inspect(arguments.request, progress);
  const int exit_code = verdict(result);
  result.restore_offered = !restorable_files(result).empty();
  std::wstring text = report_text(result);
  return {exit_code,         STD_OUTPUT_HANDLE, std::move(text), std::move(arguments),
          std::move(result), std::move(folders)};
}
