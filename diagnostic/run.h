#pragma once

#include <windows.h>

#include <string>

#include "diagnostic/arguments.h"
#include "diagnostic/mending/move_guard.h"
#include "diagnostic/report/inspection.h"

// One run of the diagnostic, up to the text it shows: the report, or the
// usage text after bad arguments, and the exit code: 0 when the launcher
// would start the client, 1 when it would refuse the installation, 2 after
// bad arguments. The checks tell `progress`, when given, how far they have
// got.
struct diagnosis {
  int exit_code;
  DWORD stream;  // STD_OUTPUT_HANDLE for the report, STD_ERROR_HANDLE for the usage text
  std::wstring text;
  // What the report was made of, for the repair after it.
  parsed_arguments arguments;
  inspection found;
  // What the checked folders were when the checks ran, read only for a
  // report that a repair may follow.
  checked_folders folders;
};
class check_progress;
diagnosis diagnose(check_progress* progress = nullptr);

// After the report has been shown: when it holds findings that can be
// repaired, and the player agrees (asked only when alone on the console) or
// "--reparar" was given, and the checked folders are still what they were
// at the report, moves them to the Recycle Bin, says what became of each,
// runs every check again, with the status line as before the report, and
// shows its report. Returns the exit code: the verdict of the checks run
// last.
int repair_after_report(const diagnosis& done);

// The whole program: diagnoses, with the status line while the checks run
// when the report goes to a console, shows the text, repairs what the player
// agrees to, waits when it was started by a double-click, and returns the
// exit code.
int run_diagnostic() noexcept;
