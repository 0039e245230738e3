#pragma once

#include <string>

// What the diagnostic is asked to examine. An empty folder means the
// launcher's own choice: the folder of this program, the current user's
// per-user data folder.
struct diagnostic_request {
  std::wstring install_dir;
  std::wstring user_data_dir;
};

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
