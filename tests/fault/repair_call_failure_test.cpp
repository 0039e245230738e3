#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "diagnostic/console/run.h"
#include "diagnostic/report/inspection.h"
#include "tests/fault/repair_loop.h"
#include "tests/fault/run_checks.h"
#include "tests/support/fixture_files.h"
#include "tests/unit/syscall_override.h"

namespace {

// Several repairable entries of each kind: loose files and folders (one
// empty, one with folders in it), foreign DLLs and a folder named like
// one, forbidden files in the user data at several depths.
installation_layout repair_layout() {
  installation_layout layout = permitted_layout();
  layout.install_extras = {
      L"init.lua", L"modules\\game\\init.lua",   L"modules\\game\\ui\\", L"mods\\", L"dxgi.dll",
      L"D3D9.DLL", L"reshade.dll\\shaders\\a.fx"};
  for (const wchar_t* entry :
       {L"bot.lua", L"scripts\\auto\\deep\\pack.ZIP", L"interface\\Janela.otui"})
    layout.user_data.push_back(entry);
  return layout;
}

// An entry the report names as repairable, as it was before the repair.
struct entry_state {
  std::wstring path;
  std::string unix_path;
  tree contents;
};

// Where each entry is after a repair: in its place with its contents, or
// in the bin, once, with them. Nothing else is in the bin.
void expect_in_place_or_in_bin(const std::vector<entry_state>& entries) {
  const std::multimap<std::string, std::wstring> trashed = trashed_items();
  std::size_t in_bin = 0;
  for (const entry_state& e : entries) {
    const auto [first, last] = trashed.equal_range(e.unix_path);
    const auto copies = static_cast<std::size_t>(std::distance(first, last));
    const bool in_place = exists(e.path);
    EXPECT_EQ(in_place + copies, 1u) << ::testing::PrintToString(e.path)
                                     << (in_place ? " is in its place" : " is not in its place")
                                     << " and in the bin " << copies << " times";
    if (copies == 1) {
      ++in_bin;
      EXPECT_EQ(tree_of(first->second), e.contents) << ::testing::PrintToString(e.path);
    } else if (in_place) {
      EXPECT_EQ(tree_of(e.path), e.contents) << ::testing::PrintToString(e.path);
    }
  }
  EXPECT_EQ(trashed.size(), in_bin) << "the bin holds something else";
}

// Puts every entry back from the bin, as Restore does, and empties it.
void restore(const std::vector<entry_state>& entries) {
  const std::multimap<std::string, std::wstring> trashed = trashed_items();
  for (const entry_state& e : entries) {
    const auto item = trashed.find(e.unix_path);
    if (item != trashed.end() && !::MoveFileW(item->second.c_str(), e.path.c_str()))
      throw std::runtime_error("cannot put an entry back from the bin");
  }
  empty_trash();
}

// Fails the 1st, 2nd, ... platform call of a repair under "--reparar" of an
// installation with several repairable entries of each kind, after its
// report: the checks before each move, the listings of the folders, the
// shell's move, the checks after it, the output and the checks run again.
// At every point each entry is in its place or in the Recycle Bin with its
// contents, never gone and never in both; the exit code is the verdict of
// what remains (or, where the failed call belongs to the checks run again,
// the refusal it may give); every handle is released once. After each
// point, the entries are put back from the bin.
TEST(RepairCallFailureLoop, EachEntryStaysOrGoesToTheBinWholeAndTheExitCodeIsWhatRemains) {
  empty_trash();
  const test_installation installation(repair_layout());
  std::vector<entry_state> entries;
  for (const wchar_t* name :
       {L"init.lua", L"modules", L"mods", L"dxgi.dll", L"D3D9.DLL", L"reshade.dll"})
    entries.push_back({installation.install_dir() + L'\\' + name, {}, {}});
  for (const wchar_t* name :
       {L"bot.lua", L"scripts\\auto\\deep\\pack.ZIP", L"interface\\Janela.otui"})
    entries.push_back({installation.user_data_dir() + L'\\' + name, {}, {}});
  for (entry_state& e : entries) {
    e.unix_path = unix_path_of(e.path);
    e.contents = tree_of(e.path);
  }
  const diagnosis done = reported(installation);
  ASSERT_EQ(done.exit_code, 1);

  std::vector<os_call> untouched;
  {
    const repair_run run = untouched_repair(installation, done);
    ASSERT_FALSE(HasFailure());
    untouched = run.calls;
    for (const entry_state& e : entries)
      EXPECT_FALSE(exists(e.path)) << "the untouched repair moves every entry";
    expect_in_place_or_in_bin(entries);
    restore(entries);
    ASSERT_FALSE(HasFailure());
  }
  fail_each_call_of_repair(
      "repair call-failure loop, exit code 1 where something remains", installation, done,
      untouched, [] {},
      [&](const repair_run&) {
        expect_in_place_or_in_bin(entries);
        restore(entries);
        for (const entry_state& e : entries)
          ASSERT_EQ(tree_of(e.path), e.contents) << "not put back";
      });
}

}  // namespace
