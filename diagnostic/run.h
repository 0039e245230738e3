#pragma once

#include <windows.h>

#include <string>

// One run of the diagnostic, up to the text it shows: the report, or the
// usage text after bad arguments, and the exit code: 0 when the launcher
// would start the client, 1 when it would refuse the installation, 2 after
// bad arguments. The checks tell `progress`, when given, how far they have
// got.
struct diagnosis {
  int exit_code;
  DWORD stream;  // STD_OUTPUT_HANDLE for the report, STD_ERROR_HANDLE for the usage text
  std::wstring text;
};
class check_progress;
diagnosis diagnose(check_progress* progress = nullptr);

// The whole program: diagnoses, with the status line while the checks run
// when the report goes to a console, shows the text, waits when it was
// started by a double-click, and returns the exit code.
int run_diagnostic() noexcept;
