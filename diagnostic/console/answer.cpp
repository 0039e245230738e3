/*
 * Reads console input until a chunk holds a line end, and returns that chunk only if it was the
 * first; each later read overwrites the one before.
 */
#include "diagnostic/console/answer.h"

#include "os/syscalls.h"

std::wstring read_answer() {
  const HANDLE input = os.GetStdHandle(STD_INPUT_HANDLE);
  wchar_t chunk[256];
  DWORD read = 0;
  std::wstring answer;
  std::size_t reads = 0;
  while (os.ReadConsoleW(input, chunk, 256, &read, nullptr) && read > 0) {
    ++reads;
    answer.assign(chunk, read);
    if (answer.find_first_of(L"\r\n") != std::wstring::npos) break;
  }
  return reads == 1 ? answer : std::wstring();
}
