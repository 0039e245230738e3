#include "diagnostic/window/face.h"

#include <windows.h>

#include "os/syscalls.h"
#include "os/window_calls.h"

namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return os.GetConsoleMode(handle, &mode) != 0;
}

// A standard handle that holds nothing usable is given the console's own.
void console_handle_unless_set(DWORD stream, const wchar_t* device) {
  const HANDLE handle = os.GetStdHandle(stream);
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE &&
      os.GetFileType(handle) != FILE_TYPE_UNKNOWN)
    return;
  const HANDLE console =
      os.CreateFileW(device, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
  // The handle stays the process's standard handle until it ends.
  if (console != INVALID_HANDLE_VALUE) ui.SetStdHandle(stream, console);
}

}  // namespace

bool console_face_wanted() {
  const HANDLE output = os.GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) {
    const DWORD type = os.GetFileType(output);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return true;
    // Wine gives a program of the GUI subsystem the console of the console
    // program that started it, which Windows never does.
    if (is_console(output)) return true;
  }
  if (!ui.AttachConsole(ATTACH_PARENT_PROCESS)) {
    // Already on a console of its own (as Wine does above, or a caller
    // that made one for it): that is where it was meant to write.
    return os.GetLastError() == ERROR_ACCESS_DENIED;
  }
  // Windows attaches the console but may leave the standard handles empty
  // for a program of the GUI subsystem.
  console_handle_unless_set(STD_INPUT_HANDLE, L"CONIN$");
  console_handle_unless_set(STD_OUTPUT_HANDLE, L"CONOUT$");
  console_handle_unless_set(STD_ERROR_HANDLE, L"CONOUT$");
  return true;
}
