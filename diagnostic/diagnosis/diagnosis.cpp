#include "diagnostic/diagnosis/diagnosis.h"

#include "diagnostic/diagnosis/usage_text.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/report/report_text.h"

int verdict(const inspection& result) { return result.launcher_would_start() ? 0 : 1; }

diagnosis diagnose(check_progress* progress) {
  parsed_arguments arguments = read_arguments();
  if (!arguments.error.empty())
    return {2, STD_ERROR_HANDLE, usage_text(arguments.error), std::move(arguments), {}, {}};
  inspection result = inspect(arguments.request, progress);
  const int exit_code = verdict(result);
  result.restore_offered = !restorable_files(result).empty();
  std::wstring text = report_text(result);
  checked_folders folders;
  if (exit_code == 1) folders = identify_checked_folders(result);
  return {exit_code,         STD_OUTPUT_HANDLE, std::move(text), std::move(arguments),
          std::move(result), std::move(folders)};
}
