#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "syscall_override.h"
#include "verify/install_dir.h"

namespace {

// How the launcher finds its installation folder: the program's own
// folder, then the check of that folder.
std::wstring locate_install_dir() {
  std::wstring install_dir = program_folder(fail_at_first_finding);
  check_install_dir(install_dir, fail_at_first_finding);
  return install_dir;
}

struct module_call {
  std::wstring path;       // what the system writes
  bool cut_short = false;  // the path did not fit: the buffer is filled and its size returned
  bool fail = false;       // the call fails and returns 0

  HMODULE module = reinterpret_cast<HMODULE>(1);
  DWORD size = 0;
  std::vector<std::wstring> attribute_queries;
  DWORD attributes = FILE_ATTRIBUTE_DIRECTORY;
} fake;

DWORD WINAPI fake_module_file_name(HMODULE module, LPWSTR buffer, DWORD size) {
  fake.module = module;
  fake.size = size;
  if (fake.fail) return 0;
  if (fake.cut_short) {
    // What the system does when the path needs more room: as much as fits,
    // a zero in the last unit, and the buffer's size as the result.
    std::wmemset(buffer, L'a', size - 1);
    buffer[size - 1] = L'\0';
    return size;
  }
  std::wmemcpy(buffer, fake.path.c_str(), fake.path.size() + 1);
  return static_cast<DWORD>(fake.path.size());
}

DWORD WINAPI fake_attributes(LPCWSTR path) {
  fake.attribute_queries.push_back(path);
  return fake.attributes;
}

class LocateInstallDir : public ::testing::Test {
 protected:
  LocateInstallDir() {
    fake = module_call{};
    os.GetModuleFileNameW = fake_module_file_name;
    os.GetFileAttributesW = fake_attributes;
  }
  os_override restore;
};

TEST_F(LocateInstallDir, CutsAtTheLastSeparatorOfEitherKind) {
  struct row {
    const wchar_t* module_path;
    const wchar_t* install_dir;
    const wchar_t* queried;  // what GetFileAttributesW is asked about
  };
  const row rows[] = {
      {L"C:\\Games\\Vornaxel\\Vornaxel RPG.exe", L"C:\\Games\\Vornaxel", L"C:\\Games\\Vornaxel"},
      {L"C:/Games/Vornaxel/Vornaxel RPG.exe", L"C:/Games/Vornaxel", L"C:/Games/Vornaxel"},
      {L"C:\\Games/Vornaxel\\Vornaxel RPG.exe", L"C:\\Games/Vornaxel", L"C:\\Games/Vornaxel"},
      {L"C:/Games\\Vornaxel/Vornaxel RPG.exe", L"C:/Games\\Vornaxel", L"C:/Games\\Vornaxel"},
      {L"\\\\server\\share\\Vornaxel RPG.exe", L"\\\\server\\share", L"\\\\server\\share"},
      // A launcher in a drive root: install_dir keeps its two units, but the
      // root is queried, since "C:" alone names the drive's current folder.
      {L"C:\\Vornaxel RPG.exe", L"C:", L"C:\\"},
      {L"D:/Vornaxel RPG.exe", L"D:", L"D:\\"},
      // Two units that are no drive are queried as they are.
      {L"ab\\Vornaxel RPG.exe", L"ab", L"ab"},
      {L"Vornaxel RPG.exe", L"Vornaxel RPG.exe", L"Vornaxel RPG.exe"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.module_path);
    fake.path = r.module_path;
    fake.attribute_queries.clear();
    EXPECT_EQ(locate_install_dir(), r.install_dir);
    EXPECT_EQ(fake.attribute_queries, std::vector<std::wstring>{r.queried});
    EXPECT_EQ(fake.module, nullptr);
    EXPECT_EQ(fake.size, 32768u);
  }
}

TEST_F(LocateInstallDir, AcceptsThe32767UnitsThatFitAndNothingLonger) {
  const std::wstring folder = L"C:\\" + std::wstring(32767 - 3 - 17, L'v');
  fake.path = folder + L"\\Vornaxel RPG.exe";
  ASSERT_EQ(fake.path.size(), 32767u);
  EXPECT_EQ(locate_install_dir(), folder);

  fake.cut_short = true;
  EXPECT_TRUE(raises_integrity_failure(locate_install_dir));
}

TEST_F(LocateInstallDir, FailsWhenTheModulePathCannotBeRead) {
  fake.fail = true;
  EXPECT_TRUE(raises_integrity_failure(locate_install_dir));
  EXPECT_TRUE(fake.attribute_queries.empty());
}

TEST_F(LocateInstallDir, ExaminesOnlyTheReparsePointBit) {
  struct row {
    DWORD attributes;
    bool passes;
  };
  const row rows[] = {
      {FILE_ATTRIBUTE_DIRECTORY, true},
      {FILE_ATTRIBUTE_READONLY, true},
      {FILE_ATTRIBUTE_NORMAL, true},  // not even a folder: the directory bit is not tested
      {0, true},
      {~DWORD{FILE_ATTRIBUTE_REPARSE_POINT}, true},
      {FILE_ATTRIBUTE_REPARSE_POINT, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false},
      {INVALID_FILE_ATTRIBUTES, false},
  };
  fake.path = L"C:\\Games\\Vornaxel RPG.exe";
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "attributes 0x" << std::hex << r.attributes);
    fake.attributes = r.attributes;
    if (r.passes)
      EXPECT_EQ(locate_install_dir(), L"C:\\Games");
    else
      EXPECT_TRUE(raises_integrity_failure(locate_install_dir));
  }
}

}  // namespace
