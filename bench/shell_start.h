#pragma once

// The two shell calls that every launcher run makes before and beside its
// checks: splitting the command line and asking for the roaming application
// data folder. Under Wine, loading the shell library brings the window and
// graphics libraries and their Unix side with it, a fixed start-up cost that
// the "_required" variants of the bare programs pay too, so that the
// benchmark can tell that cost apart from the launcher's own.
#ifdef VORNAXEL_BENCH_REQUIRED_WORK
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

inline void shell_start() {
  int count = 0;
  if (LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count)) LocalFree(args);
  wchar_t app_data[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, app_data);
}
#else
inline void shell_start() {}
#endif
