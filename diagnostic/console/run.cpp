#include "diagnostic/console/run.h"

#include <optional>
#include <vector>

#include "diagnostic/console/consent.h"
#include "diagnostic/console/console_output.h"
#include "diagnostic/console/status_line.h"
#include "diagnostic/mending/mend.h"
#include "diagnostic/mending/repair_text.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/report/inspection.h"
#include "diagnostic/report/report_text.h"

namespace {

// The mending's lines go to the standard output, as the report did.
class console_log final : public mending_log {
 public:
  void write(const std::wstring& text) override { write_text(STD_OUTPUT_HANDLE, text); }
};

// Runs `checks` with the status line where their report is to be read on a
// console. The line is gone once they are done, before their report shows,
// and a report sent to a file or a pipe carries no trace of it.
template <typename Checks>
auto with_status_line(const Checks& checks) {
  std::optional<status_line> line;
  if (const HANDLE output = status_line::output()) line.emplace(output);
  return checks(line ? &*line : nullptr);
}

}  // namespace

int repair_after_report(const diagnosis& done) {
  if (done.exit_code != 1) return done.exit_code;
  const std::vector<repair_item> items = repairable_entries(done.found);
  const std::vector<restore_item> restores = restorable_files(done.found);
  if (items.empty() && restores.empty()) {
    if (done.arguments.repair)
      write_text(STD_OUTPUT_HANDLE, nothing_repairable_text(restore_configured()));
    return done.exit_code;
  }
  if (!done.arguments.repair) {
    // Redirected, or from a prompt: the report as it is, and nothing changed.
    if (!alone_on_console()) return done.exit_code;
    if (!player_agrees(items, restores)) {
      write_text(STD_OUTPUT_HANDLE, nothing_moved_text(!restores.empty()));
      return done.exit_code;
    }
  }
  console_log log;
  // Shown while a file downloads, erased before each line that says what
  // became of it.
  std::optional<status_line> line;
  if (!restores.empty())
    if (const HANDLE output = status_line::output()) line.emplace(output);
  if (!mend(done.found, done.folders, items, restores, log, line ? &*line : nullptr))
    return done.exit_code;
  line.reset();
  const inspection again = with_status_line(
      [&](check_progress* progress) { return inspect(done.arguments.request, progress); });
  write_text(STD_OUTPUT_HANDLE, recheck_heading() + report_text(again));
  return verdict(again);
}

int run_diagnostic() noexcept {
  int exit_code = 1;
  try {
    const diagnosis done = with_status_line(diagnose);
    write_text(done.stream, done.text);
    exit_code = done.exit_code;  // should the repair run out of memory
    exit_code = repair_after_report(done);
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
