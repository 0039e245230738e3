#include "diagnostic/console_output.h"

#include <string>

#include "os/syscalls.h"

namespace {

// No handle at all (null, or INVALID_HANDLE_VALUE) is no console either.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return os.GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void write_text(DWORD stream, const std::wstring& text) {
  const HANDLE handle = os.GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  if (is_console(handle)) {
    DWORD written = 0;
    os.WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const int size = os.WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  os.WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                         nullptr, nullptr);
  DWORD written = 0;
  os.WriteFile(handle, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

void wait_if_alone_on_console() {
  // A report sent to a file or a pipe is read there, not in the window.
  const HANDLE input = os.GetStdHandle(STD_INPUT_HANDLE);
  if (!is_console(input) || !is_console(os.GetStdHandle(STD_OUTPUT_HANDLE))) return;
  // A program started from a prompt shares the console with the prompt.
  DWORD processes[2];
  if (os.GetConsoleProcessList(processes, 2) != 1) return;
  write_text(STD_OUTPUT_HANDLE, L"\r\nPressione Enter para fechar.");
  wchar_t line[256];
  DWORD read = 0;
  os.ReadConsoleW(input, line, 256, &read, nullptr);
}
