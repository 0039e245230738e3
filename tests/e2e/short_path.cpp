// Prints the 8.3 form of a path, as the system gives it, in UTF-8: Wine
// makes one for every long name, and cmd's %~s cannot show it.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  wchar_t shortened[32768];
  const DWORD length = ::GetShortPathNameW(argv[1], shortened, 32768);
  if (length == 0 || length >= 32768) return 1;
  char text[4 * 32768];
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, shortened, static_cast<int>(length), text,
                                          sizeof text, nullptr, nullptr);
  std::fwrite(text, 1, static_cast<std::size_t>(bytes), stdout);
  return 0;
}
