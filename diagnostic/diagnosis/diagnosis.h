#pragma once

#include <windows.h>

#include <string>

#include "diagnostic/diagnosis/arguments.h"
#include "diagnostic/mending/checked_folders.h"
#include "diagnostic/report/inspection.h"

// One diagnosis, up to the text it shows: the report, or the usage text
// after bad arguments, and the exit code: 0 when the launcher would start
// the client, 1 when it would refuse the installation, 2 after bad
// arguments. What both faces of the program start from.
struct diagnosis {
  int exit_code;
  DWORD stream;  // STD_OUTPUT_HANDLE for the report, STD_ERROR_HANDLE for the usage text
  std::wstring text;
  // What the report was made of, for the repair after it.
  parsed_arguments arguments;
  inspection found;
  // What the checked folders, and every folder on the way to each, were
  // just before the checks walked them.
  checked_folders folders;
};

class check_progress;

// Reads the command line and runs the checks it asks for, telling
// `progress`, when given, how far they have got.
diagnosis diagnose(check_progress* progress = nullptr);

// The exit code of a verdict: 0 when the launcher would start the client, 1
// when it would refuse.
int verdict(const inspection& result);
