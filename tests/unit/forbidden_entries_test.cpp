/*
 * Checks which names check_forbidden_entries looks up in a folder and what it does when one
 * exists. The hook notes each path queried and passes the query on to the real file system, where
 * the tests put files and folders in a temporary installation. With fail_at_first_finding the
 * queries must end at the first hit; with a finding_log they run through the whole list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "syscall_override.h"
#include "tests/support/finding_log.h"
#include "tests/support/fixture_files.h"
#include "verify/forbidden_entries.h"

namespace {

// The order is part of what is tested, since recorded queries are compared as a list. The names
// are in lower case, as queries_up_to needs.
const wchar_t* const names_in_order[] = {L"init.lua", L"modules", L"data", L"layouts", L"mods"};

struct attribute_calls {
  bool fail = false;  // every query fails, as for an entry that cannot be queried
  std::vector<std::wstring> queried;
} fake;

DWORD WINAPI attributes(LPCWSTR path) {
  fake.queried.push_back(path);
  return fake.fail ? INVALID_FILE_ATTRIBUTES : real_os.GetFileAttributesW(path);
}

class CheckForbiddenEntries : public ::testing::Test {
 protected:
  CheckForbiddenEntries() {
    fake = attribute_calls{};
    os.GetFileAttributesW = attributes;
  }

  // The paths expected when the check stops at this name: "Modules" gives init.lua and modules. A
  // name that matches none, such as the empty one, gives all five.
  std::vector<std::wstring> queries_up_to(const std::wstring& found) const {
    std::vector<std::wstring> paths;
    for (const wchar_t* name : names_in_order) {
      paths.push_back(installation / name);
      if (lower_case(found) == name) break;
    }
    return paths;
  }

  static std::wstring lower_case(std::wstring name) {
    for (wchar_t& unit : name)
      if (unit >= L'A' && unit <= L'Z') unit = static_cast<wchar_t>(unit - L'A' + L'a');
    return name;
  }

  const temp_folder installation;
  const os_override restore;
};

TEST_F(CheckForbiddenEntries, AnEntryOfAnyKindUnderAForbiddenNameFails) {
  // Wine looks names up without regard to case, as Windows volumes do.
  const wchar_t* const names[] = {L"init.lua", L"modules", L"data", L"layouts", L"mods",
                                  L"INIT.LUA", L"Modules", L"DATA", L"LayOuts", L"MODS"};
  for (const wchar_t* name : names) {
    for (const bool as_folder : {false, true}) {
      SCOPED_TRACE(::testing::Message() << name << (as_folder ? " (folder)" : " (file)"));
      const std::wstring path = installation / name;
      if (as_folder)
        make_folder(path);
      else
        write_file(path);
      fake.queried.clear();
      EXPECT_TRUE(raises_integrity_failure(
          [&] { check_forbidden_entries(installation.path(), fail_at_first_finding); }));
      EXPECT_EQ(fake.queried, queries_up_to(name));
      // A leftover would end a later round too soon: with init.lua still there, the round for
      // modules would stop after one query.
      remove_tree(path);
    }
  }
}

TEST_F(CheckForbiddenEntries, NamesThatOnlyResembleForbiddenOnesPass) {
  for (const wchar_t* name : {L"mods.txt", L"modules.bak", L"init.lua.bak", L"data.zip", L"layout",
                              L"init.lu", L"mod", L"xdata"})
    write_file(installation / name);
  make_folder(installation / L"datas");
  make_folder(installation / L"layouts.old");
  check_forbidden_entries(installation.path(), fail_at_first_finding);
  EXPECT_EQ(fake.queried, queries_up_to(L""));
}

// All five entries exist here, so passing shows that the attribute query alone decides.
TEST_F(CheckForbiddenEntries, ANameWhoseAttributesCannotBeReadCountsAsAbsent) {
  for (const wchar_t* name : names_in_order) write_file(installation / name);
  fake.fail = true;
  check_forbidden_entries(installation.path(), fail_at_first_finding);
  EXPECT_EQ(fake.queried, queries_up_to(L""));
}

TEST_F(CheckForbiddenEntries, ReportsEachForbiddenNameAndGoesOn) {
  // Made in another order than they are reported: the log follows the order of the lookups, not of
  // creation.
  make_folder(installation / L"modules");
  write_file(installation / L"init.lua");
  write_file(installation / L"mods");
  finding_log log;
  check_forbidden_entries(installation.path(), log);
  EXPECT_EQ(log.lines, (std::vector<std::wstring>{L"loose_entry " + (installation / L"init.lua"),
                                                  L"loose_entry " + (installation / L"modules"),
                                                  L"loose_entry " + (installation / L"mods")}));
  // Three hits do not shorten the search.
  EXPECT_EQ(fake.queried.size(), 5u);
}

}  // namespace
