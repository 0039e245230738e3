// Renames a folder aside and back again and again, as another Windows
// program might while the repair moves what the folder holds: once the file
// named by its third argument exists, until the one named by its fourth
// does. Then prints how often it renamed the folder, and how often Windows
// refused it for another program's hold (a sharing violation), and ends
// with the folder in its place.
#include <windows.h>

#include <cstdio>

namespace {
bool exists(const wchar_t* path) { return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  const wchar_t *folder = argv[1], *aside = argv[2], *go = argv[3], *stop = argv[4];
  while (!exists(go)) ::Sleep(1);
  unsigned long renamed = 0, refused = 0, failed = 0;
  while (!exists(stop)) {
    if (::MoveFileW(folder, aside)) {
      ++renamed;
      while (!::MoveFileW(aside, folder)) ::Sleep(1);
    } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
      ++refused;
    } else {
      ++failed;
    }
  }
  std::printf("renamed %lu refused %lu failed %lu\n", renamed, refused, failed);
  return 0;
}
