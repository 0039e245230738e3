/*
 * Runs run_launcher from command line to exit code, once per row of a table, and checks the exit
 * code, the warning box and the client started. The checks work on a real copy of the release and
 * a real user data folder, while the os table supplies the command line, the launcher's path and
 * the roaming folder, and catches the process start and the message box. What goes in and what is
 * recorded both live in the global fake, which has to be filled anew before each call.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "launcher/run.h"
#include "syscall_override.h"
#include "tests/support/fixture_files.h"

namespace {

enum class module_path { installation, fails, throws };

struct box {
  HWND owner;
  // Copies of the texts, since the pointers given to the message box need not outlive the call.
  std::wstring text, caption;
  UINT style;
};

struct run_calls {
  const wchar_t* command_line = L"launcher";
  module_path module = module_path::installation;
  std::wstring launcher_path;
  std::wstring roaming;
  BOOL start_result = TRUE;
  std::vector<std::wstring> started;
  std::vector<box> boxes;
} fake;

// Made-up values that stand for the handles of a started client. They belong to no real object, so
// close_unless_client has to keep them from the real CloseHandle.
const HANDLE client_process = reinterpret_cast<HANDLE>(0x1110);
const HANDLE client_thread = reinterpret_cast<HANDLE>(0x2220);

LPWSTR WINAPI fake_command_line() { return const_cast<LPWSTR>(fake.command_line); }

DWORD WINAPI fake_module_file_name(HMODULE, LPWSTR buffer, DWORD) {
  // Zero is how GetModuleFileNameW reports failure. Otherwise the result is the length without the
  // terminating null, although the null is copied too. The buffer size is ignored, so the path set
  // by the test must fit.
  if (fake.module == module_path::fails) return 0;
  if (fake.module == module_path::throws) throw std::bad_alloc();
  std::wmemcpy(buffer, fake.launcher_path.c_str(), fake.launcher_path.size() + 1);
  return static_cast<DWORD>(fake.launcher_path.size());
}

HRESULT WINAPI fake_app_data(HWND, int, HANDLE, DWORD, LPWSTR path) {
  std::wmemcpy(path, fake.roaming.c_str(), fake.roaming.size() + 1);
  return S_OK;
}

BOOL WINAPI fake_create_process(LPCWSTR application, LPWSTR, LPSECURITY_ATTRIBUTES,
                                LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                LPPROCESS_INFORMATION started) {
  // Recorded before the result is decided, so a refused start still shows which build was tried;
  // the rows with start_result FALSE depend on it.
  fake.started.push_back(application);
  if (!fake.start_result) return FALSE;
  started->hProcess = client_process;
  started->hThread = client_thread;
  return TRUE;
}

BOOL WINAPI close_unless_client(HANDLE handle) {
  if (handle == client_process || handle == client_thread) return TRUE;
  // Handles to real files are opened during the run and must really be closed, or the temporary
  // folders could not be removed.
  return real_os.CloseHandle(handle);
}

int WINAPI record_box(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  fake.boxes.push_back({owner, text, caption, style});
  return IDOK;
}

TEST(RunLauncher, EndsWithOneExitCodeAndAtMostOneWarning) {
  const temp_folder installation;
  // Copied once for all rows. Between rows only the user data folder and the contents of fake
  // change.
  copy_release_into(installation.path());
  const temp_folder roaming;
  const std::wstring user_data = roaming / L"OTClientV8";

  enum class user_data_state { absent, holds_a_script };
  struct row {
    const wchar_t* command_line;
    module_path module;
    user_data_state user_data;
    BOOL start_result;
    int exit_code;
    bool warned;
    const wchar_t* started;  // the build started, or null
  };
  // The leading backslash is there because the name is appended directly to the installation's
  // path when the expected start is compared.
  const wchar_t* const dx = L"\\Vornaxel RPG_dx.exe";
  const wchar_t* const gl = L"\\Vornaxel RPG_gl.exe";
  const auto absent = user_data_state::absent;
  // The rows vary one thing at a time. With --verificar --opengl everything passes, so the exit
  // code is 0, yet no build is started. A failure gives exit code 1 in each case, and --silencioso
  // takes away the box but leaves the code as it is. --OPENGL is not recognised, so the dx build
  // starts.
  const row rows[] = {
      {L"launcher", module_path::installation, absent, TRUE, 0, false, dx},
      {L"launcher --opengl", module_path::installation, absent, TRUE, 0, false, gl},
      {L"launcher --OPENGL", module_path::installation, absent, TRUE, 0, false, dx},
      {L"launcher --verificar --opengl", module_path::installation, absent, TRUE, 0, false,
       nullptr},
      {L"launcher", module_path::fails, absent, TRUE, 1, true, nullptr},
      {L"launcher --verificar", module_path::fails, absent, TRUE, 1, true, nullptr},
      {L"launcher --silencioso", module_path::fails, absent, TRUE, 1, false, nullptr},
      {L"launcher --verificar --silencioso", module_path::fails, absent, TRUE, 1, false, nullptr},
      // Exhausted memory ends the run like a failed check.
      {L"launcher", module_path::throws, absent, TRUE, 1, true, nullptr},
      {L"launcher --silencioso", module_path::throws, absent, TRUE, 1, false, nullptr},
      // The last check fails after all others passed: nothing is started.
      {L"launcher", module_path::installation, user_data_state::holds_a_script, TRUE, 1, true,
       nullptr},
      // A client that cannot be started reads as a damaged installation.
      {L"launcher --opengl", module_path::installation, absent, FALSE, 1, true, gl},
      {L"launcher --silencioso", module_path::installation, absent, FALSE, 1, false, dx},
  };

  // Declared before the first change to os, and after the two folders, so it is destroyed before
  // they are.
  const os_override restore;
  os.GetCommandLineW = fake_command_line;
  os.GetModuleFileNameW = fake_module_file_name;
  os.SHGetFolderPathW = fake_app_data;
  os.CreateProcessW = fake_create_process;
  os.CloseHandle = close_unless_client;
  os.MessageBoxW = record_box;

  for (const row& r : rows) {
    // Several rows share a command line, so the row's index, taken from the distance between
    // pointers, tells them apart in a failure message.
    SCOPED_TRACE(::testing::Message() << r.command_line << ", row " << (&r - rows));
    fake = run_calls{};
    fake.command_line = r.command_line;
    fake.module = r.module;
    fake.launcher_path = installation / L"Vornaxel RPG.exe";
    fake.roaming = roaming.path();
    fake.start_result = r.start_result;
    // Clears what an earlier row may have left; a script still lying there would make the next run
    // fail.
    remove_tree(user_data);
    if (r.user_data == user_data_state::holds_a_script) {
      make_folder(user_data);
      make_folder(user_data + L"\\VornaxelOficial");
      write_file(user_data + L"\\VornaxelOficial\\init.lua");
    }

    EXPECT_EQ(run_launcher(), r.exit_code);

    if (r.warned) {
      // Has to stop the test when it fails, because the lines below read boxes[0], which does not
      // exist in an empty vector.
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_EQ(fake.boxes[0].owner, nullptr);
      EXPECT_EQ(fake.boxes[0].text,
                L"A instalacao foi alterada ou esta incompleta. Reinstale o cliente oficial do "
                L"Vornaxel.");
      EXPECT_EQ(fake.boxes[0].caption, L"Vornaxel RPG");
      EXPECT_EQ(fake.boxes[0].style, 0x30u);
    } else {
      EXPECT_TRUE(fake.boxes.empty());
    }
    if (r.started)
      EXPECT_EQ(fake.started, std::vector<std::wstring>{installation.path() + r.started});
    else
      EXPECT_TRUE(fake.started.empty());
  }
}

}  // namespace
