#pragma once

#include <windows.h>

// The system's last error for an entry that is not there: the entry itself
// (ERROR_FILE_NOT_FOUND) or a folder on its way (ERROR_PATH_NOT_FOUND).
// Any other error means it is there, or may be, but out of reach.
inline bool not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}
