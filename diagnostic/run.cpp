#include "diagnostic/run.h"

#include <optional>

#include "diagnostic/arguments.h"
#include "diagnostic/console_output.h"
#include "diagnostic/inspection.h"
#include "diagnostic/report_text.h"
#include "diagnostic/status_line.h"

namespace {

// The status line shows only where the report is to be read on a console,
// and it is gone when the diagnosis is: a report sent to a file or a pipe
// carries no trace of it.
diagnosis diagnose_with_status_line() {
  std::optional<status_line> line;
  if (const HANDLE output = status_line::output()) line.emplace(output);
  return diagnose(line ? &*line : nullptr);
}

}  // namespace

diagnosis diagnose(check_progress* progress) {
  const parsed_arguments arguments = read_arguments();
  if (!arguments.error.empty()) return {2, STD_ERROR_HANDLE, usage_text(arguments.error)};
  const inspection result = inspect(arguments.request, progress);
  return {result.launcher_would_start() ? 0 : 1, STD_OUTPUT_HANDLE, report_text(result)};
}

int run_diagnostic() noexcept {
  int exit_code = 1;
  try {
    const diagnosis done = diagnose_with_status_line();
    write_text(done.stream, done.text);
    exit_code = done.exit_code;
  } catch (...) {
    // Only memory can run out here; the launcher would refuse the run just the same.
    try {
      write_text(STD_ERROR_HANDLE, L"Memória insuficiente para o diagnóstico.\r\n");
    } catch (...) {
    }
  }
  try {
    wait_if_alone_on_console();
  } catch (...) {
  }
  return exit_code;
}
