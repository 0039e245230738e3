/*
 * Checks that scan_modules turns away DLLs that are not among the known names, and that it closes
 * each listing it opens. The hooks record the search pattern and the handles while real_os lists
 * real files in a temporary folder. The global fake is cleared by the fixture and again wherever a
 * test scans more than once.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syscall_override.h"
#include "tests/support/finding_log.h"
#include "tests/support/fixture_files.h"
#include "verify/modules.h"

namespace {

// Names are held in lower case, so libEGL.dll on disk matches only if letter case is set aside.
const known_names_set nine_names = {
    L"d3dcompiler_47.dll",  L"data.zip",      L"vornaxel rpg_dx.exe",
    L"vornaxel rpg_gl.exe", L"vornaxel.ico",  L"leia-me.txt",
    L"libegl.dll",          L"libglesv2.dll", L"license",
};

struct listing_calls {
  bool cannot_list = false;
  std::vector<std::wstring> patterns;
  // Stays invalid when the listing could not be opened, in which case there is nothing to close.
  HANDLE opened = INVALID_HANDLE_VALUE;
  std::vector<HANDLE> closed;
} fake;

HANDLE WINAPI find_first(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
  fake.patterns.push_back(pattern);
  if (fake.cannot_list) return INVALID_HANDLE_VALUE;
  fake.opened = real_os.FindFirstFileW(pattern, found);
  return fake.opened;
}

BOOL WINAPI find_close(HANDLE listing) {
  fake.closed.push_back(listing);
  return real_os.FindClose(listing);
}

struct entry {
  const wchar_t* path;  // below the installation folder
  bool folder;
};

// Entries are made in the order given, so a folder must come before what it contains, as plugins
// does before plugins\extra.dll.
void make(const temp_folder& installation, const std::vector<entry>& entries) {
  for (const entry& e : entries) {
    if (e.folder)
      make_folder(installation / e.path);
    else
      write_file(installation / e.path);
  }
}

const std::vector<entry> protected_dlls = {
    {L"d3dcompiler_47.dll", false}, {L"libEGL.dll", false}, {L"libGLESv2.dll", false}};

class ScanModules : public ::testing::Test {
 protected:
  ScanModules() {
    fake = listing_calls{};
    os.FindFirstFileW = find_first;
    os.FindClose = find_close;
  }
  const os_override restore;
};

// The whole name counts, so libegl.dll.dll is foreign, and so does a folder whose name ends in
// .dll. A DLL one folder down passes, because only the top folder is listed.
TEST_F(ScanModules, AdmitsOnlyTheProtectedDllsInAnyLetterCase) {
  struct row {
    const char* name;
    std::vector<entry> entries;
    bool passes;
  };
  const row rows[] = {
      {"the protected DLLs", protected_dlls, true},
      {"protected DLLs in capitals",
       {{L"D3DCompiler_47.DLL", false}, {L"LIBEGL.DLL", false}, {L"libglesv2.Dll", false}},
       true},
      {"other kinds of files",
       {{L"notes.txt", false}, {L"tool.exe", false}, {L"extra.lua", false}},
       true},
      {"a foreign DLL one folder down", {{L"plugins", true}, {L"plugins\\extra.dll", false}}, true},
      {"extra.dll", {{L"extra.dll", false}}, false},
      {"EXTRA.DLL", {{L"EXTRA.DLL", false}}, false},
      {"opengl32.dll", {{L"opengl32.dll", false}}, false},
      {"a folder named plugins.dll", {{L"plugins.dll", true}}, false},
      {"a protected name with .dll added", {{L"libegl.dll.dll", false}}, false},
      {"two foreign DLLs", {{L"a.dll", false}, {L"b.dll", false}}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A new folder for each row, or the foreign DLL of one row would still be found in the next.
    const temp_folder installation;
    make(installation, protected_dlls);
    make(installation, r.entries);
    fake = listing_calls{};

    if (r.passes)
      EXPECT_NO_THROW(scan_modules(installation.path(), nine_names, fail_at_first_finding));
    else
      EXPECT_TRUE(raises_integrity_failure(
          [&] { scan_modules(installation.path(), nine_names, fail_at_first_finding); }));

    EXPECT_EQ(fake.patterns, std::vector<std::wstring>{installation / L"*.dll"});
    // The protected DLLs are there in each row, so the listing must open; otherwise the comparison
    // of closed handles would mean nothing.
    ASSERT_NE(fake.opened, INVALID_HANDLE_VALUE);
    // Closed once, on the way out of a failure as after a full listing.
    EXPECT_EQ(fake.closed, std::vector<HANDLE>{fake.opened});
  }
}

// Two ways to get no listing: first no file matches the pattern, so the real search returns an
// invalid handle; then the hook refuses although extra.dll exists. Both pass, and the invalid
// handle must not be given to FindClose.
TEST_F(ScanModules, PassesWhenNothingCanBeListed) {
  const temp_folder installation;
  make(installation, {{L"notes.txt", false}});
  EXPECT_NO_THROW(
      scan_modules(installation.path(), nine_names, fail_at_first_finding));  // no DLL at all
  EXPECT_TRUE(fake.closed.empty());

  make(installation, {{L"extra.dll", false}});
  fake = listing_calls{};
  fake.cannot_list = true;
  EXPECT_NO_THROW(scan_modules(installation.path(), nine_names, fail_at_first_finding));
  EXPECT_EQ(fake.patterns.size(), 1u);
  EXPECT_TRUE(fake.closed.empty());
}

TEST_F(ScanModules, ReportsEachForeignDllAndListsToTheEnd) {
  const temp_folder installation;
  make(installation, protected_dlls);
  make(installation, {{L"dxgi.dll", false}, {L"d3d9.dll", false}, {L"plugins.dll", true}});
  finding_log log;
  scan_modules(installation.path(), nine_names, log);
  // The order of a listing is up to the file system, so the lines are sorted before they are
  // compared.
  std::sort(log.lines.begin(), log.lines.end());
  EXPECT_EQ(log.lines,
            (std::vector<std::wstring>{L"foreign_dll " + (installation / L"d3d9.dll"),
                                       L"foreign_dll " + (installation / L"dxgi.dll"),
                                       L"foreign_dll " + (installation / L"plugins.dll")}));
  // One listing, closed once, even though three findings were reported on the way.
  EXPECT_EQ(fake.closed, std::vector<HANDLE>{fake.opened});
}

}  // namespace
