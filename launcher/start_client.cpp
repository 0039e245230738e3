#include "launcher/start_client.h"

#include <vector>

#include "os/handles.h"
#include "verify/install_dir.h"
#include "verify/integrity_failure.h"

void start_client(const std::wstring& install_dir, bool use_opengl) {
  const std::wstring client_path =
      install_dir + (use_opengl ? L"\\Vornaxel RPG_gl.exe" : L"\\Vornaxel RPG_dx.exe");
  const std::wstring command_line = L'"' + client_path + L'"';
  // CreateProcessW may write into its command line, so it gets a copy of its own.
  std::vector<wchar_t> command_buffer(command_line.begin(), command_line.end());
  command_buffer.push_back(L'\0');

  // A bare drive's client runs in the drive's root, not in the drive's current folder.
  const std::wstring working_folder = folder_itself(install_dir);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  require(os.CreateProcessW(client_path.c_str(), command_buffer.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, working_folder.c_str(), &startup, &started) != 0);

  // Declared in this order so that the thread is closed before the process.
  const kernel_object_handle process{started.hProcess};
  const kernel_object_handle thread{started.hThread};
}
