/*
 * Examines the CreateProcessW call that start_client makes, without starting anything. The fake
 * copies the arguments into the global fake, since their buffers may be gone once start_client
 * returns, and then hands out invented handles. A second fake records which handles are closed and
 * in what order. The last test chains program_folder, check_install_dir and start_client to show
 * that all three agree on a drive's root.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/start_client.h"
#include "syscall_override.h"
#include "verify/install_dir.h"

namespace {

const HANDLE client_process = reinterpret_cast<HANDLE>(0x1110);
const HANDLE client_thread = reinterpret_cast<HANDLE>(0x2220);

struct create_process_call {
  BOOL result = TRUE;
  int calls = 0;
  std::wstring application;
  std::wstring command_line;
  bool command_line_writable = false;
  bool command_line_is_application = false;
  bool security_null = false;
  // This field starts as TRUE and flags as all ones, the opposite of what the tests expect, so a
  // call that was not recorded cannot pass for a correct one.
  BOOL inherit = TRUE;
  DWORD flags = ~0u;
  bool environment_null = false;
  std::wstring directory;
  STARTUPINFOW startup{};
  bool process_information_zero = false;
  std::vector<HANDLE> closed;
} fake;

BOOL WINAPI fake_create_process(LPCWSTR application, LPWSTR command_line,
                                LPSECURITY_ATTRIBUTES process_security,
                                LPSECURITY_ATTRIBUTES thread_security, BOOL inherit, DWORD flags,
                                LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                                LPPROCESS_INFORMATION started) {
  ++fake.calls;
  fake.application = application;
  // Copied before the trial write below, so the recorded text is the one start_client passed.
  fake.command_line = command_line;
  // The system may write into the command line; a read-only buffer would fault here.
  const wchar_t first = command_line[0];
  command_line[0] = L'#';
  fake.command_line_writable = command_line[0] == L'#';
  command_line[0] = first;
  // Compares addresses: the application name and the command line hold similar text but must be
  // separate buffers, as the command line may be changed during the call.
  fake.command_line_is_application = command_line == application;
  fake.security_null = process_security == nullptr && thread_security == nullptr;
  fake.inherit = inherit;
  fake.flags = flags;
  fake.environment_null = environment == nullptr;
  // Building a wstring needs a pointer that is not null, so start_client has to name a working
  // folder in every call.
  fake.directory = directory;
  std::memcpy(&fake.startup, startup, sizeof fake.startup);
  const PROCESS_INFORMATION zero{};
  // Has to be compared before the assignments below overwrite the record.
  fake.process_information_zero = std::memcmp(started, &zero, sizeof zero) == 0;
  // On failure too the record is filled with rubbish: none of it may be closed.
  started->hProcess = fake.result ? client_process : reinterpret_cast<HANDLE>(0xbad1);
  started->hThread = fake.result ? client_thread : reinterpret_cast<HANDLE>(0xbad2);
  started->dwProcessId = 4242;
  started->dwThreadId = 4343;
  return fake.result;
}

BOOL WINAPI record_close(HANDLE handle) {
  fake.closed.push_back(handle);
  return TRUE;
}

class StartClient : public ::testing::Test {
 protected:
  StartClient() {
    fake = create_process_call{};
    os.CreateProcessW = fake_create_process;
    os.CloseHandle = record_close;
  }
  os_override restore;
};

TEST_F(StartClient, StartsTheChosenBuildFromTheInstallation) {
  struct row {
    const wchar_t* install_dir;
    bool use_opengl;
    const wchar_t* application;
    const wchar_t* working_folder;
  };
  // The build's path is the folder, a backslash and the file name, so D:/Jogos keeps its own slash
  // and gets D:/Jogos\Vornaxel RPG_gl.exe. The working folder is the installation folder
  // unchanged, except for a bare drive, where E: becomes E:\.
  const row rows[] = {
      {L"C:\\Games\\Vornaxel RPG", false, L"C:\\Games\\Vornaxel RPG\\Vornaxel RPG_dx.exe",
       L"C:\\Games\\Vornaxel RPG"},
      {L"C:\\Games\\Vornaxel RPG", true, L"C:\\Games\\Vornaxel RPG\\Vornaxel RPG_gl.exe",
       L"C:\\Games\\Vornaxel RPG"},
      // "C:" alone would be the drive's current folder: a client in a drive
      // root runs in the root.
      {L"C:", false, L"C:\\Vornaxel RPG_dx.exe", L"C:\\"},
      {L"E:", true, L"E:\\Vornaxel RPG_gl.exe", L"E:\\"},
      {L"D:/Jogos", true, L"D:/Jogos\\Vornaxel RPG_gl.exe", L"D:/Jogos"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.application);
    // Resets the call count and the closed handles, which are expected to cover one row alone.
    fake = create_process_call{};
    start_client(r.install_dir, r.use_opengl);

    EXPECT_EQ(fake.calls, 1);
    EXPECT_EQ(fake.application, r.application);
    // The quotation marks keep a path with spaces together as one argument; without them, the
    // program name in the command line would end after C:\Games\Vornaxel.
    EXPECT_EQ(fake.command_line, L'"' + std::wstring(r.application) + L'"');
    EXPECT_TRUE(fake.command_line_writable);
    EXPECT_FALSE(fake.command_line_is_application);
    EXPECT_TRUE(fake.security_null);
    EXPECT_EQ(fake.inherit, FALSE);
    EXPECT_EQ(fake.flags, 0u);
    EXPECT_TRUE(fake.environment_null);
    EXPECT_EQ(fake.directory, r.working_folder);
    EXPECT_TRUE(fake.process_information_zero);
    // Thread first, then process; nothing else.
    EXPECT_EQ(fake.closed, (std::vector<HANDLE>{client_thread, client_process}));
  }
}

TEST_F(StartClient, PassesAStartupRecordWithOnlyItsSize) {
  start_client(L"C:\\Games", false);
  // Holds for 32-bit builds only, as the pointers and handles in the record are larger in a 64-bit
  // build. The next line relies on the same number.
  static_assert(sizeof(STARTUPINFOW) == 68, "the 32-bit record");
  EXPECT_EQ(fake.startup.cb, 68u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&fake.startup);
  // Begins after the four bytes of cb and runs to byte 67, so any other field that is set,
  // whichever it is, shows up with its position.
  for (std::size_t i = sizeof fake.startup.cb; i < sizeof fake.startup; ++i)
    EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(StartClient, AClientThatCannotBeStartedIsAnIntegrityFailure) {
  fake.result = FALSE;
  EXPECT_TRUE(raises_integrity_failure([] { start_client(L"C:\\Games", true); }));
  EXPECT_EQ(fake.calls, 1);
  // The fake has put values in both handle fields even though it returned FALSE, so an empty list
  // shows that the result was looked at before anything was closed.
  EXPECT_TRUE(fake.closed.empty());
}

DWORD WINAPI module_in_drive_root(HMODULE, LPWSTR buffer, DWORD) {
  const wchar_t path[] = L"E:\\Vornaxel RPG.exe";
  // The array's size includes the terminating null, so 20 characters are copied, while the length
  // returned is 19, as GetModuleFileNameW reports it.
  std::memcpy(buffer, path, sizeof path);
  return static_cast<DWORD>(std::size(path) - 1);
}

// Kept outside fake, so the fixture does not reset it and the test has to clear it.
std::vector<std::wstring> attribute_queries;
DWORD WINAPI folder_attributes(LPCWSTR path) {
  attribute_queries.push_back(path);
  // Reports every path as a plain folder, so the test does not depend on the machine having a
  // drive E.
  return FILE_ATTRIBUTE_DIRECTORY;
}

// The folder the installation check queries and the client's working folder
// are one and the same: the drive's root.
TEST_F(StartClient, ALauncherInADriveRootStartsTheClientInTheRoot) {
  os.GetModuleFileNameW = module_in_drive_root;
  os.GetFileAttributesW = folder_attributes;
  attribute_queries.clear();
  // The folder comes back as "E:", without a backslash. The check and the start each have to turn
  // it into "E:\" for their own system call, since "E:" alone would mean that drive's current
  // folder.
  const std::wstring install_dir = program_folder(fail_at_first_finding);
  check_install_dir(install_dir, fail_at_first_finding);
  EXPECT_EQ(install_dir, L"E:");
  start_client(install_dir, false);
  EXPECT_EQ(fake.application, L"E:\\Vornaxel RPG_dx.exe");
  EXPECT_EQ(fake.command_line, L"\"E:\\Vornaxel RPG_dx.exe\"");
  EXPECT_EQ(fake.directory, L"E:\\");
  // Exactly one query is expected, with the same text as the working folder, which ties the two
  // conversions together.
  EXPECT_EQ(attribute_queries, std::vector<std::wstring>{fake.directory});
}

}  // namespace
