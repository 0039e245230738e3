// Starts the command line in VORNAXEL_E2E_COMMAND_LINE exactly as written
// (with VORNAXEL_E2E_APPLICATION as the application name, on the desktop
// VORNAXEL_E2E_DESKTOP and in the working folder VORNAXEL_E2E_DIRECTORY,
// where set), waits for the process and returns its
// exit code. `wine program args...` quotes argv
// so that every argument survives the split, so a command line such as
// `"...\Vornaxel RPG.exe" "--opengl"` or one with an unmatched quotation mark
// can only be handed over this way.
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Exit codes that tell this program's own failures apart from the launcher's 0 and 1.
constexpr int no_command_line = 125;
constexpr int start_failed = 126;

bool environment(const wchar_t* name, std::wstring& value) {
  std::vector<wchar_t> buffer(32768);
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(name, buffer.data(), DWORD(buffer.size()));
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
  if (length >= buffer.size()) return false;
  value.assign(buffer.data(), length);
  return true;
}

}  // namespace

int wmain() {
  std::wstring command_line;
  if (!environment(L"VORNAXEL_E2E_COMMAND_LINE", command_line)) return no_command_line;
  std::wstring application;
  const bool has_application = environment(L"VORNAXEL_E2E_APPLICATION", application);
  std::wstring desktop;
  const bool has_desktop = environment(L"VORNAXEL_E2E_DESKTOP", desktop);
  std::wstring directory;
  const bool has_directory = environment(L"VORNAXEL_E2E_DIRECTORY", directory);

  std::vector<wchar_t> buffer(command_line.begin(), command_line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Wine draws a desktop's windows with the driver its first process found:
  // a desktop started without an X display shows nothing on one added later.
  if (has_desktop) startup.lpDesktop = desktop.data();
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(has_application ? application.c_str() : nullptr, buffer.data(), nullptr,
                      nullptr, FALSE, 0, nullptr, has_directory ? directory.c_str() : nullptr,
                      &startup, &started))
    return start_failed;
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD exit_code = start_failed;
  GetExitCodeProcess(started.hProcess, &exit_code);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return int(exit_code);
}
