/*
 * Checks check_protected_files against a real copy of the release in a temporary folder, damaged
 * in a different way by each test. The fakes in the os table mostly pass through to the real
 * calls: they log the paths opened, and on request make a path read as a reparse point or alter a
 * digest. Since the log keeps the order of opening, it shows how far a check got before it failed.
 * With fail_at_first_finding the first fault ends the check, while finding_log lets it run on and
 * collects the findings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "syscall_override.h"
#include "tests/support/finding_log.h"
#include "tests/support/fixture_files.h"
#include "verify/protected_files.h"

namespace {

// The release's names in the order they are checked.
const wchar_t* const release_names[] = {
    L"d3dcompiler_47.dll",  L"data.zip",      L"Vornaxel RPG_dx.exe",
    L"Vornaxel RPG_gl.exe", L"Vornaxel.ico",  L"LEIA-ME.txt",
    L"libEGL.dll",          L"libGLESv2.dll", L"LICENSE",
};

// The names of release_names folded to lower case, so libEGL.dll stands here as libegl.dll. The
// tests compare whole sets, so a name added to one list needs its counterpart in the other.
const known_names_set all_known = {
    L"d3dcompiler_47.dll",  L"data.zip",      L"vornaxel rpg_dx.exe",
    L"vornaxel rpg_gl.exe", L"vornaxel.ico",  L"leia-me.txt",
    L"libegl.dll",          L"libglesv2.dll", L"license",
};

struct check_calls {
  std::wstring reparse_point;  // this path reads as a reparse point
  bool flip_last_digest_byte = false;
  std::vector<std::wstring> opened;
} fake;

DWORD WINAPI attributes(LPCWSTR path) {
  // Both bits are set, as for a linked folder. The check must therefore look at the reparse bit
  // before the folder bit: the last test expects LICENSE to be logged as reparse_point, not as
  // folder_in_place.
  if (path == fake.reparse_point) return FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY;
  return real_os.GetFileAttributesW(path);
}

NTSTATUS WINAPI finish(BCRYPT_HASH_HANDLE hash, PUCHAR digest, ULONG size, ULONG flags) {
  const NTSTATUS status = real_os.BCryptFinishHash(hash, digest, size, flags);
  // The real digest is computed first and then changed in its last byte alone, which a comparison
  // that stops short of the full length would miss. The change applies to every digest finished
  // while the flag is set.
  if (fake.flip_last_digest_byte) digest[size - 1] ^= 0x01;
  return status;
}

HANDLE WINAPI record_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
  // Logged before the real call, so an open that fails is in the list too; the test with a folder
  // in place of a file relies on this.
  fake.opened.push_back(path);
  return real_os.CreateFileW(path, access, share, security, disposition, flags, template_file);
}

class CheckProtectedFiles : public ::testing::Test {
 protected:
  CheckProtectedFiles() {
    // The release is copied before os is changed, so the copying leaves no trace in the log.
    copy_release_into(installation.path());
    fake = check_calls{};
    os.GetFileAttributesW = attributes;
    os.CreateFileW = record_open;
    os.BCryptFinishHash = finish;
  }

  std::wstring in_installation(const wchar_t* name) const { return installation / name; }

  // The paths of the release names before the given one, in checking order.
  std::vector<std::wstring> paths_before(const wchar_t* name) const {
    std::vector<std::wstring> paths;
    for (const wchar_t* n : release_names) {
      // Compares pointers, not text. The argument must be an element of release_names itself; an
      // equal string stored elsewhere might not match, and the result would then hold all the
      // paths.
      if (n == name) break;
      paths.push_back(in_installation(n));
    }
    return paths;
  }

  void restore_from_release(const wchar_t* name) const {
    // The copy below is told to fail if its target exists, so whatever stands there, file or
    // folder, has to go first. A failed ASSERT leaves only this helper, not the test that called
    // it.
    remove_tree(in_installation(name));
    ASSERT_TRUE(
        ::CopyFileW((release_dir() + L'\\' + name).c_str(), in_installation(name).c_str(), TRUE));
  }

  // Members are destroyed in reverse order, so the os_override goes first and the folder is
  // removed after it.
  const temp_folder installation;
  const os_override restore;
};

TEST_F(CheckProtectedFiles, AnIntactInstallationPassesAndNamesTheNineFiles) {
  known_names_set known_names;
  check_protected_files(installation.path(), known_names, fail_at_first_finding);
  EXPECT_EQ(known_names, all_known);

  std::vector<std::wstring> in_order;
  for (const wchar_t* name : release_names) in_order.push_back(in_installation(name));
  // Equality of the whole list means that every file is opened exactly once and in table order.
  EXPECT_EQ(fake.opened, in_order);
}

TEST_F(CheckProtectedFiles, AMissingFileFailsBeforeItIsOpenedAndAFolderAtItsOpen) {
  for (const wchar_t* name : release_names) {
    SCOPED_TRACE(name);
    const std::wstring path = in_installation(name);
    // First round: nothing stands at the path. For data.zip, the second name, the log may hold
    // d3dcompiler_47.dll alone, which shows that the absence was noticed without an open.
    remove_tree(path);
    fake.opened.clear();
    known_names_set known_names;
    EXPECT_TRUE(raises_integrity_failure(
        [&] { check_protected_files(installation.path(), known_names, fail_at_first_finding); }));
    // Checked one after another: the first fault ends the check.
    EXPECT_EQ(fake.opened, paths_before(name));

    // Second round: a folder bears the file's name. The check gets as far as opening it, so its
    // path is expected as the last entry of the log.
    make_folder(path);
    fake.opened.clear();
    EXPECT_TRUE(raises_integrity_failure(
        [&] { check_protected_files(installation.path(), known_names, fail_at_first_finding); }));
    std::vector<std::wstring> opened = paths_before(name);
    opened.push_back(path);
    EXPECT_EQ(fake.opened, opened);

    // Puts the file back so that the next name is the only fault in its own rounds.
    restore_from_release(name);
  }
}

TEST_F(CheckProtectedFiles, AnyChangedFileFails) {
  struct change {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each works on
    // its own copy of the contents.
    std::string (*apply)(std::string);
    bool flips_last_digest_byte = false;  // the file as it is, its digest one bit off at the end
  };
  const change changes[] = {
      {"one byte changed",
       [](std::string b) {
         b[b.size() / 2] ^= 0x01;
         return b;
       }},
      {"one byte added", [](std::string b) { return b + '\n'; }},
      {"one byte removed",
       [](std::string b) {
         b.pop_back();
         return b;
       }},
      {"emptied", [](std::string) { return std::string(); }},
      {"a digest that differs only in its last byte", [](std::string b) { return b; }, true},
  };
  for (const wchar_t* name : release_names) {
    const std::string original = read_file(in_installation(name));
    // The changes need at least one byte: indexing the middle and pop_back are undefined on an
    // empty string, and emptying an empty file would change nothing.
    ASSERT_FALSE(original.empty())
        << "release file " << ::testing::PrintToString(std::wstring(name));
    for (const change& c : changes) {
      SCOPED_TRACE(::testing::Message() << name << ": " << c.name);
      // Each change starts from the original contents, so changes do not add up from one round to
      // the next.
      write_file(in_installation(name), c.apply(original));
      fake.flip_last_digest_byte = c.flips_last_digest_byte;
      known_names_set known_names;
      EXPECT_TRUE(raises_integrity_failure(
          [&] { check_protected_files(installation.path(), known_names, fail_at_first_finding); }));
    }
    write_file(in_installation(name), original);
  }
  // With the flag off and every file written back, the check has to pass. This shows that the
  // failures above came from the changes and not from a file left damaged.
  fake.flip_last_digest_byte = false;
  known_names_set known_names;
  EXPECT_NO_THROW(check_protected_files(installation.path(), known_names, fail_at_first_finding));
}

TEST_F(CheckProtectedFiles, NamesOnDiskMayDifferInLetterCase) {
  // Wine takes a rename that changes only the letter case for a no-op, so
  // each file takes a detour through another name.
  const auto rename = [&](const wchar_t* from, const wchar_t* to) {
    const std::wstring detour = installation / L"renaming";
    return ::MoveFileW(in_installation(from).c_str(), detour.c_str()) &&
           ::MoveFileW(detour.c_str(), in_installation(to).c_str());
  };
  ASSERT_TRUE(rename(L"LICENSE", L"license"));
  ASSERT_TRUE(rename(L"libEGL.dll", L"LIBEGL.DLL"));
  // Reads the names back from disk. If the renames had not taken effect, the check below would
  // pass without having met a different letter case.
  const std::vector<std::wstring> on_disk = names_in(installation.path());
  for (const wchar_t* renamed : {L"license", L"LIBEGL.DLL"})
    ASSERT_TRUE(std::find(on_disk.begin(), on_disk.end(), renamed) != on_disk.end())
        << ::testing::PrintToString(on_disk);

  known_names_set known_names;
  check_protected_files(installation.path(), known_names, fail_at_first_finding);
  // The table's names, lower-cased; never the names read from disk.
  EXPECT_EQ(known_names, all_known);
}

TEST_F(CheckProtectedFiles, AReparsePointFailsBeforeItIsOpened) {
  for (const wchar_t* name : release_names) {
    SCOPED_TRACE(name);
    // A fresh record for each name empties the log and drops the reparse point of the round
    // before.
    fake = check_calls{};
    fake.reparse_point = in_installation(name);
    known_names_set known_names;
    EXPECT_TRUE(raises_integrity_failure(
        [&] { check_protected_files(installation.path(), known_names, fail_at_first_finding); }));
    EXPECT_EQ(fake.opened, paths_before(name));
  }
}

// Reporting to a sink that lets it go on, the check examines every file
// and still records every table name: a damaged DLL of the release is no
// foreign DLL.
TEST_F(CheckProtectedFiles, GoesOnPastEachFindingAndNamesEveryFile) {
  // Four different faults, at the second, fifth, seventh and ninth names of the table, with intact
  // files between them. The log must hold one line for each, in table order, which shows that no
  // fault hides a later one.
  write_file(in_installation(L"data.zip"), "changed");
  remove_tree(in_installation(L"Vornaxel.ico"));
  make_folder(in_installation(L"Vornaxel.ico"));
  remove_tree(in_installation(L"libEGL.dll"));
  fake.reparse_point = in_installation(L"LICENSE");

  finding_log log;
  known_names_set known_names;
  check_protected_files(installation.path(), known_names, log);
  EXPECT_EQ(log.lines, (std::vector<std::wstring>{
                           L"digest_differs " + in_installation(L"data.zip"),
                           L"folder_in_place " + in_installation(L"Vornaxel.ico"),
                           L"missing " + in_installation(L"libEGL.dll"),
                           L"reparse_point " + in_installation(L"LICENSE"),
                       }));
  EXPECT_EQ(known_names, all_known);
}

}  // namespace
