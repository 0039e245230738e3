// The least a launcher can do to walk a user-data tree: the same depth-first,
// last-in-first-out walk with one attribute query per folder and one
// FindFirstFileW/FindNextFileW listing per folder, counting the entries and
// nothing else. The folder comes as the command-line tail, so that the plain
// variant loads no shell library.
//   bench_bare_walk.exe Z:\path\to\folder
// The required-work variant also does what every launcher run does before its
// walk: the two shell calls, and hashing the nine files of its release with
// the same CNG calls. Its tail names the release first, then the tree, with a
// "|" (which no Windows path holds) between them:
//   bench_bare_walk_required.exe Z:\path\to\installation|C:\path\to\folder
// Exit code 0 after a complete walk or when the folder is absent, 1 when a
// folder is a reparse point or cannot be queried, or when the release cannot
// be hashed; the entry count goes nowhere, as in the launcher.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/command_tail.h"
#include "bench/shell_start.h"
#ifdef VORNAXEL_BENCH_REQUIRED_WORK
#include "bench/release_hash.h"
#endif

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR tail, int) {
  shell_start();
  std::wstring root = command_tail_path(tail);
#ifdef VORNAXEL_BENCH_REQUIRED_WORK
  const auto bar = root.find(L'|');
  if (bar == std::wstring::npos || !bare::hash_release(root.substr(0, bar))) return 1;
  root.erase(0, bar + 1);
#endif
  // An absent folder leaves nothing to walk.
  if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return 0;
  std::vector<std::wstring> pending_dirs{root};
  volatile std::uint32_t entry_count = 0;
  WIN32_FIND_DATAW found;
  while (!pending_dirs.empty()) {
    const std::wstring folder = std::move(pending_dirs.back());
    pending_dirs.pop_back();
    if (GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) return 1;

    const HANDLE listing = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) continue;
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      entry_count = entry_count + 1;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        pending_dirs.push_back(folder + L'\\' + name);
    } while (FindNextFileW(listing, &found));
    FindClose(listing);
  }
  return 0;
}
