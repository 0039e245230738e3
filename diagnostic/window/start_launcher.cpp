/*
 * Starts the game's launcher from the installation folder and turns a failure into a line for the
 * player, without waiting for the launcher to end.
 */
#include "diagnostic/window/start_launcher.h"

#include <windows.h>

#include "diagnostic/report/report_text.h"
#include "os/handles.h"
#include "verify/path_in.h"

namespace {

const wchar_t* const launcher_name = L"Vornaxel RPG.exe";

}  // namespace

std::wstring start_launcher(const std::wstring& install_dir) {
  const std::wstring launcher = path_in(install_dir, launcher_name);
  // CreateProcessW may write into its command line.
  std::wstring command_line = L"\"" + launcher + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // The path is given by itself and again in quotes on the command line, so that the space in its
  // name does not split the first argument.
  if (!os.CreateProcessW(launcher.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         install_dir.c_str(), &startup, &started)) {
    // Read at once, before another call can replace it.
    const DWORD error = os.GetLastError();
    const std::wstring why = system_text(error);
    return L"O launcher não pôde ser iniciado (" + launcher + L"): " +
           (why.empty() ? L"" : why + L"; ") + L"erro " + std::to_wstring(error) + L".";
  }
  // Declared in this order so that the thread is closed before the process.
  const kernel_object_handle process{started.hProcess};
  // Closing these handles does not end the launcher; it only gives up this process's hold on it.
  const kernel_object_handle thread{started.hThread};
  return std::wstring();
}
