#pragma once

#include "diagnostic/diagnosis/diagnosis.h"

// The console's face of the program: support's text tool, and what a
// player sees who starts the console image.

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
