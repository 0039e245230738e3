#pragma once

#include <string>

#include "diagnostic/report/inspection.h"

struct parsed_arguments {
  diagnostic_request request;
  std::wstring error;  // empty when the arguments are usable
  // "--reparar": move what can be repaired without asking.
  bool repair = false;
};

// Reads the command line: an optional installation folder and
// "--dados FOLDER". A folder given must exist and be a folder; it is made
// a full path without a trailing separator beyond its root (see
// folder_argument.h).
parsed_arguments read_arguments();
