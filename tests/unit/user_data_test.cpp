/*
 * Runs scan_user_data with five entries of the syscall table replaced by fakes, and checks its
 * verdict, the order in which it visits folders and what it reports to a sink. The global `fake`
 * is the shared state: a test sets its inputs, the replacements read them and write a journal of
 * the calls, and the test then compares that journal. Listings come from a temporary folder on
 * disk through real_os, or from fake.tree as soon as it is not empty. Records pile up from scan to
 * scan, so cases that compare them call reset_calls first and set their inputs after it, since it
 * clears those too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "syscall_override.h"
#include "tests/support/finding_log.h"
#include "tests/support/fixture_files.h"
#include "verify/user_data.h"

namespace {

// Goes straight after the roaming path. It is two levels deep, so make_user_data makes the outer
// folder before the inner one.
const wchar_t* const user_data_suffix = L"\\OTClientV8\\VornaxelOficial";

// A listing made up by the test: folder path -> the entries it delivers, in order.
struct fake_entry {
  // Copied into the fixed cFileName array without a length check, so it must stay shorter than
  // MAX_PATH.
  std::wstring name;
  DWORD attributes;
};
using fake_tree = std::map<std::wstring, std::vector<fake_entry>>;

// A read position in one folder of fake.tree. The pointer refers to a vector inside that map, so
// the tree must not be replaced while a listing is still being read.
struct fake_listing {
  const std::vector<fake_entry>* entries;
  std::size_t next;
};

// The inputs of a case and the record of what the scan did with them. The recorded arguments start
// at values the tests do not expect, such as a non-null owner, so a match shows that the call
// really took place.
struct scan_calls {
  std::wstring roaming;
  HRESULT folder_status = S_OK;
  HWND owner = reinterpret_cast<HWND>(1);
  int folder_id = -1;
  HANDLE token = reinterpret_cast<HANDLE>(1);
  DWORD folder_flags = ~0u;

  fake_tree tree;                         // when not empty, the listings come from here
  std::vector<fake_listing> listings;     // fake handle n is listings[n - 1]
  std::set<std::wstring> unreadable;      // attribute queries fail for these paths
  std::set<std::wstring> reparse_points;  // these paths read as reparse points
  std::set<std::wstring> reparse_names;   // entries of these names are delivered as reparse points
  std::set<std::wstring> unlistable;      // FindFirstFileW fails for these patterns
  std::wstring remove_after_first_listing;  // removed from disk when the first listing closes

  std::vector<std::wstring> journal;  // "attributes P", "list P", "close P"
  // Lets find_close name the folder in the journal. Nothing is erased here: when the system hands
  // out a handle value again, find_first overwrites the old folder.
  std::map<HANDLE, std::wstring> open_listings;
  std::vector<HANDLE> opened, closed;
  std::size_t delivered = 0;  // entries other than "." and ".." handed to the scan
} fake;

// Writes the path, terminating null included, even when folder_status is a failure. A scan that
// ignored the status would therefore go on to a usable folder and show up in the journal.
HRESULT WINAPI app_data(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
  fake.owner = owner;
  fake.folder_id = folder;
  fake.token = token;
  fake.folder_flags = flags;
  std::wmemcpy(path, fake.roaming.c_str(), fake.roaming.size() + 1);
  return fake.folder_status;
}

// The query is journalled before anything can fail, so refused queries are seen as well. With a
// made-up tree, just its keys exist, and they are folders; the path of a file in it reads as
// missing.
DWORD WINAPI attributes(LPCWSTR path) {
  fake.journal.push_back(L"attributes " + std::wstring(path));
  if (fake.unreadable.count(path)) return INVALID_FILE_ATTRIBUTES;
  DWORD bits;
  if (!fake.tree.empty())
    bits = fake.tree.count(path) ? FILE_ATTRIBUTE_DIRECTORY : INVALID_FILE_ATTRIBUTES;
  else
    bits = real_os.GetFileAttributesW(path);
  // INVALID_FILE_ATTRIBUTES has all its bits set, so adding this one to a missing path leaves it
  // missing.
  if (fake.reparse_points.count(path)) bits |= FILE_ATTRIBUTE_REPARSE_POINT;
  return bits;
}

bool dot_entry(const wchar_t* name) {
  return !std::wcscmp(name, L".") || !std::wcscmp(name, L"..");
}

// Entries from disk and from a made-up tree both pass through here, so the reparse marking and the
// count work alike for the two. The marking goes by bare name, in whatever folder it appears, and
// letter case matters.
void deliver(LPWIN32_FIND_DATAW found) {
  if (fake.reparse_names.count(found->cFileName))
    found->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (!dot_entry(found->cFileName)) ++fake.delivered;
}

bool next_fake_entry(HANDLE handle, LPWIN32_FIND_DATAW found) {
  // Handle 1 stands for listings[0], which keeps a valid handle from being null. at() throws on a
  // handle that was never given out.
  fake_listing& listing = fake.listings.at(reinterpret_cast<std::uintptr_t>(handle) - 1);
  if (listing.next == listing.entries->size()) return false;
  const fake_entry& entry = (*listing.entries)[listing.next++];
  *found = WIN32_FIND_DATAW{};
  found->dwFileAttributes = entry.attributes;
  std::wcscpy(found->cFileName, entry.name.c_str());
  return true;
}

// Journals the attempt first, so listed() includes folders whose listing then fails. Handles are
// recorded as opened after the last failure return, so a failed call leaves nothing that has to be
// closed.
HANDLE WINAPI find_first(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
  const std::wstring folder = std::wstring(pattern).substr(0, std::wcslen(pattern) - 2);
  fake.journal.push_back(L"list " + folder);
  if (fake.unlistable.count(pattern)) return INVALID_HANDLE_VALUE;
  HANDLE handle;
  if (!fake.tree.empty()) {
    const auto contents = fake.tree.find(folder);
    if (contents == fake.tree.end()) return INVALID_HANDLE_VALUE;
    fake.listings.push_back({&contents->second, 0});
    handle = reinterpret_cast<HANDLE>(fake.listings.size());
    // A folder with no entries at all fails to open here, which is why listing_of puts "." and
    // ".." into even an empty one.
    if (!next_fake_entry(handle, found)) return INVALID_HANDLE_VALUE;
  } else {
    handle = real_os.FindFirstFileW(pattern, found);
    if (handle == INVALID_HANDLE_VALUE) return handle;
  }
  fake.opened.push_back(handle);
  fake.open_listings[handle] = folder;
  deliver(found);
  return handle;
}

BOOL WINAPI find_next(HANDLE handle, LPWIN32_FIND_DATAW found) {
  const BOOL more =
      fake.tree.empty() ? real_os.FindNextFileW(handle, found) : next_fake_entry(handle, found);
  // At the end of a listing the record holds nothing new, so delivering it would count an entry
  // twice.
  if (more) deliver(found);
  return more;
}

BOOL WINAPI find_close(HANDLE handle) {
  fake.journal.push_back(L"close " + fake.open_listings[handle]);
  fake.closed.push_back(handle);
  const BOOL closed = fake.tree.empty() ? real_os.FindClose(handle) : TRUE;
  // Clearing the path makes the removal happen once, at the first close. A subfolder can thus
  // vanish after its parent's listing named it and before the scan turns to it.
  if (!fake.remove_after_first_listing.empty()) {
    remove_tree(fake.remove_after_first_listing);
    fake.remove_after_first_listing.clear();
  }
  return closed;
}

// Installs the replacements for the length of one test. Tests work on the disk until they fill
// fake.tree, and reset_calls brings them back to the disk.
class ScanUserData : public ::testing::Test {
 protected:
  ScanUserData() : user_data(roaming.path() + user_data_suffix) {
    reset_calls();
    os.SHGetFolderPathW = app_data;
    os.GetFileAttributesW = attributes;
    os.FindFirstFileW = find_first;
    os.FindNextFileW = find_next;
    os.FindClose = find_close;
  }

  // The roaming path has to be set again after the wipe, or app_data would hand the scan an empty
  // path.
  void reset_calls() {
    fake = scan_calls{};
    fake.roaming = roaming.path();
  }

  // Makes the user-data folder with the given entries; a name ending in a
  // backslash is a folder.
  void make_user_data(const std::vector<std::wstring>& entries) const {
    make_folder(roaming / L"OTClientV8");
    make_folder(user_data);
    // An entry must not be empty, since back() needs a character. Callers name a folder before the
    // entries inside it: "a\", then "a\x.otmod".
    for (const std::wstring& entry : entries) {
      if (entry.back() == L'\\')
        make_folder(user_data + L'\\' + entry.substr(0, entry.size() - 1));
      else
        write_file(user_data + L'\\' + entry);
    }
  }

  // Runs the scan: true when it passed, false after the integrity failure.
  // Either way every listing it opened must have been closed exactly once.
  bool scan_passes() {
    // Just std::runtime_error is turned into a verdict; an exception of another type leaves this
    // function and fails the test.
    bool passed = true;
    try {
      scan_user_data(fail_at_first_finding);
    } catch (const std::runtime_error& failure) {
      passed = false;
      EXPECT_STREQ(failure.what(), "integrity");
    }
    // Sorted copies are compared because listings need not close in the order they opened. Opened
    // {1, 2} matches closed {2, 1}, but not {1, 1} or {1}. A handle value the system reuses
    // appears equally often on both sides.
    std::vector<HANDLE> opened = fake.opened, closed = fake.closed;
    std::sort(opened.begin(), opened.end());
    std::sort(closed.begin(), closed.end());
    EXPECT_EQ(closed, opened) << "every listing is closed exactly once";
    return passed;
  }

  // Takes the folders of the "list " events in order; the prefix is five characters long, so
  // substr(5) leaves the path.
  std::vector<std::wstring> listed() const {
    std::vector<std::wstring> folders;
    for (const std::wstring& event : fake.journal)
      if (event.rfind(L"list ", 0) == 0) folders.push_back(event.substr(5));
    return folders;
  }

  // Members are initialised in this order: user_data needs roaming, and restore must save the
  // table before the constructor body changes it. Destruction runs backwards, so the real calls
  // are in place again before roaming goes.
  const temp_folder roaming;
  const std::wstring user_data;
  const os_override restore;
};

TEST_F(ScanUserData, AnAbsentFolderPassesWithoutBeingListed) {
  EXPECT_TRUE(scan_passes());
  EXPECT_EQ(fake.owner, nullptr);
  EXPECT_EQ(fake.folder_id, CSIDL_APPDATA);
  EXPECT_EQ(fake.token, nullptr);
  EXPECT_EQ(fake.folder_flags, DWORD{SHGFP_TYPE_CURRENT});
  // One query and no listing. This has to be compared before the second scan below, which adds to
  // the same journal.
  EXPECT_EQ(fake.journal, std::vector<std::wstring>{L"attributes " + user_data});
  finding_log log;
  scan_user_data(log);
  EXPECT_EQ(log.events, std::vector<std::wstring>{L"walking " + user_data + L" (absent)"})
      << "a front end can tell an absent folder from a clean one";

  // Now the parent exists and just the last folder is missing. Windows reports these two cases
  // with different error codes, and both must count as absent.
  make_folder(roaming / L"OTClientV8");
  reset_calls();
  EXPECT_TRUE(scan_passes());
  EXPECT_TRUE(listed().empty());
}

TEST_F(ScanUserData, AFolderThatCannotBeFoundFails) {
  for (const HRESULT status : {E_FAIL, E_ACCESSDENIED, E_INVALIDARG}) {
    SCOPED_TRACE(::testing::Message() << "status 0x" << std::hex << status);
    reset_calls();
    fake.folder_status = status;
    EXPECT_TRUE(raises_integrity_failure([] { scan_user_data(fail_at_first_finding); }));
    // No query at all follows a failed lookup, although app_data did fill in a path.
    EXPECT_TRUE(fake.journal.empty());
  }
  // Any status that is not negative is a success.
  reset_calls();
  fake.folder_status = S_FALSE;
  EXPECT_TRUE(scan_passes());
  EXPECT_EQ(fake.journal, std::vector<std::wstring>{L"attributes " + user_data});
}

TEST_F(ScanUserData, JudgesFilesByTheirExtensionAtAnyDepth) {
  struct row {
    std::vector<std::wstring> entries;
    bool passes;
  };
  const row rows[] = {
      {{}, true},
      {{L"x.lua"}, false},
      {{L"x.LUA"}, false},
      {{L"x.Lua"}, false},
      {{L"X.OTMOD"}, false},
      {{L"x.Otui"}, false},
      {{L"x.EXE"}, false},
      {{L"x.Dll"}, false},
      {{L"x.ZIP"}, false},
      {{L".lua"}, false},
      {{L"a\\", L"a\\x.otmod"}, false},
      {{L"a\\", L"a\\b\\", L"a\\b\\c\\", L"a\\b\\c\\deep.zip"}, false},
      {{L"scripts.lua\\", L"scripts.lua\\x.lua"}, false},
      {{L"pack.zip\\", L"pack.zip\\ui.OTUI"}, false},
      {{L"x.lua.bak"}, true},
      {{L"x.zip.txt"}, true},
      {{L"x"}, true},
      {{L"x."}, true},
      {{L"x.luac"}, true},
      {{L"x.dl"}, true},
      {{L"x.zipx"}, true},
      {{L"x.otm"}, true},
      // Folders are walked, never judged by their own names.
      {{L"scripts.lua\\", L"scripts.lua\\notes.txt", L"pack.zip\\", L"pack.zip\\a.exe\\"}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.entries));
    remove_tree(roaming / L"OTClientV8");
    make_user_data(r.entries);
    // The names on disk are the ones meant, trailing full stop and letter case included.
    const std::vector<std::wstring> on_disk = names_in(user_data);
    for (const std::wstring& entry : r.entries) {
      const std::wstring top = entry.substr(0, entry.find(L'\\'));
      // Windows normally drops a trailing full stop, which would turn "x." into "x" and leave the
      // row testing another name.
      ASSERT_NE(std::find(on_disk.begin(), on_disk.end(), top), on_disk.end()) << "missing " << top;
    }
    reset_calls();
    EXPECT_EQ(scan_passes(), r.passes);
  }
}

// The path exists, so the scan goes on to list it; that listing fails and is passed over like one
// of a locked folder.
TEST_F(ScanUserData, APlainFileInPlaceOfTheFolderPasses) {
  make_folder(roaming / L"OTClientV8");
  write_file(user_data, "not a folder");
  EXPECT_TRUE(scan_passes());
  EXPECT_EQ(listed(), std::vector<std::wstring>{user_data});
}

// The tree on disk is ordinary, and the replacements add the reparse bit. For "b" the expected
// listings are the user-data folder and "a", but not "a\b": the bit is caught in the listing
// record, before the folder is entered.
TEST_F(ScanUserData, AReparsePointFailsWhereverItIs) {
  make_user_data({L"notes.txt", L"a\\", L"a\\b\\", L"a\\b\\inner.txt"});
  struct row {
    const char* name;
    std::wstring reparse_point;  // the folder itself, by its attributes
    std::wstring reparse_entry;  // an entry, by its listing record
    std::vector<std::wstring> listed;
  };
  const row rows[] = {
      {"the user-data folder", user_data, L"", {}},
      {"a file", L"", L"notes.txt", {user_data}},
      {"a folder", L"", L"a", {user_data}},
      {"a folder one down", L"", L"b", {user_data, user_data + L"\\a"}},
      {"a file two down",
       L"",
       L"inner.txt",
       {user_data, user_data + L"\\a", user_data + L"\\a\\b"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_calls();
    if (!r.reparse_point.empty()) fake.reparse_points.insert(r.reparse_point);
    if (!r.reparse_entry.empty()) fake.reparse_names.insert(r.reparse_entry);
    EXPECT_FALSE(scan_passes());
    // A folder that is a reparse point is never listed.
    EXPECT_EQ(listed(), r.listed);
  }
  // The same tree passes without the added bits, so the failures above came from them alone.
  reset_calls();
  EXPECT_TRUE(scan_passes());
}

// The locked folder holds a script that would fail the scan if it were seen. The three listings
// are the user-data folder, the refused attempt on "locked", and "open".
TEST_F(ScanUserData, AFolderThatCannotBeListedIsPassedOver) {
  make_user_data({L"locked\\", L"locked\\init.lua", L"open\\", L"open\\notes.txt"});
  fake.unlistable.insert(user_data + L"\\locked\\*");
  EXPECT_TRUE(scan_passes());
  EXPECT_EQ(listed().size(), 3u);
}

// A missing user-data folder passes, but a subfolder that a listing has already named must still
// answer its attribute query. The journal ends with that query, so nothing was listed after it.
TEST_F(ScanUserData, AFolderRemovedBeforeItsTurnFails) {
  make_user_data({L"a\\", L"a\\notes.txt"});
  fake.remove_after_first_listing = user_data + L"\\a";
  EXPECT_FALSE(scan_passes());
  EXPECT_EQ(listed(), std::vector<std::wstring>{user_data});
  EXPECT_EQ(fake.journal.back(), L"attributes " + user_data + L"\\a");

  // The same when the folder is still there but cannot be queried.
  make_folder(user_data + L"\\a");
  reset_calls();
  fake.unreadable.insert(user_data + L"\\a");
  EXPECT_FALSE(scan_passes());
  EXPECT_EQ(listed(), std::vector<std::wstring>{user_data});
}

fake_entry folder(const wchar_t* name) { return {name, FILE_ATTRIBUTE_DIRECTORY}; }
fake_entry file(std::wstring name) { return {std::move(name), FILE_ATTRIBUTE_ARCHIVE}; }

// Puts the two dot entries first, as a real directory listing does. The scan has to skip them, or
// it would walk "." and ".." as folders.
std::vector<fake_entry> listing_of(std::vector<fake_entry> entries) {
  entries.insert(entries.begin(), {folder(L"."), folder(L"..")});
  return entries;
}

// Folders wait on a stack. The top listing pushes a, b, c; c is taken first and pushes c1, c2; so
// the order is c, c2, c1, b, a. Each close comes before the next folder's query, so one listing is
// open at a time. The top folder is queried twice, once before the walk and once at its turn.
TEST_F(ScanUserData, ListsTheNewestFolderNextAndEachListingToItsEnd) {
  const std::wstring u = user_data, c = u + L"\\c";
  fake.tree = {
      {u, listing_of({folder(L"a"), folder(L"b"), file(L"notes.txt"), folder(L"c")})},
      {u + L"\\a", listing_of({})},
      {u + L"\\b", listing_of({})},
      {c, listing_of({folder(L"c1"), folder(L"c2")})},
      {c + L"\\c1", listing_of({})},
      {c + L"\\c2", listing_of({})},
  };
  EXPECT_TRUE(scan_passes());
  std::vector<std::wstring> expected = {L"attributes " + u};
  for (const std::wstring& f : {u, c, c + L"\\c2", c + L"\\c1", u + L"\\b", u + L"\\a"}) {
    expected.push_back(L"attributes " + f);
    expected.push_back(L"list " + f);
    expected.push_back(L"close " + f);
  }
  EXPECT_EQ(fake.journal, expected);

  // A front end that shows progress hears of each listing as it ends.
  finding_log log;
  scan_user_data(log);
  EXPECT_EQ(log.events, (std::vector<std::wstring>{
                            L"walking " + u, L"listed " + u + L" 4", L"listed " + c + L" 2",
                            L"listed " + c + L"\\c2 0", L"listed " + c + L"\\c1 0",
                            L"listed " + u + L"\\b 0", L"listed " + u + L"\\a 0"}));
}

// 19999 entries are four folders and 19995 files, and they pass; one more file fails. The five
// listings also deliver ten dot entries, so counting those would already refuse the smaller tree.
TEST_F(ScanUserData, RefusesTheTwentyThousandthEntry) {
  // Four folders and the rest files among them; "." and ".." never count.
  const auto tree_of = [&](std::size_t entries) {
    fake_tree tree;
    std::vector<fake_entry> top;
    for (const wchar_t* name : {L"d0", L"d1", L"d2", L"d3"}) top.push_back(folder(name));
    tree[user_data] = listing_of(top);
    std::vector<std::vector<fake_entry>> files(4);
    // The count must be at least 4, as the unsigned subtraction would otherwise wrap round to a
    // huge number.
    for (std::size_t i = 0; i < entries - 4; ++i)
      files[i % 4].push_back(file(L"f" + std::to_wstring(i) + L".txt"));
    for (std::size_t d = 0; d < 4; ++d)
      tree[user_data + L"\\d" + std::to_wstring(d)] = listing_of(files[d]);
    return tree;
  };

  fake.tree = tree_of(19999);
  EXPECT_TRUE(scan_passes());
  EXPECT_EQ(fake.delivered, 19999u);

  reset_calls();
  fake.tree = tree_of(20000);
  EXPECT_FALSE(scan_passes());
  EXPECT_EQ(fake.delivered, 20000u);
}

// Attribute words carry more than the directory bit: a folder that is also
// hidden, read-only or system is still walked.
TEST_F(ScanUserData, AFolderWithMoreAttributesThanTheDirectoryBitIsWalked) {
  const DWORD extra_bits[] = {FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_SYSTEM,
                              FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY |
                                  FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE};
  // This name hides the folder() helper inside the test, so the entry below is written out with
  // its attributes.
  const std::wstring folder = user_data + L"\\Oculta";
  for (const DWORD bits : extra_bits) {
    SCOPED_TRACE(::testing::Message()
                 << "folder attributes 0x" << std::hex << (bits | FILE_ATTRIBUTE_DIRECTORY));
    // The script shows that the folder was really read; the text file shows that the extra
    // attribute bits are no finding in themselves.
    for (const bool holds_script : {false, true}) {
      reset_calls();
      fake.tree = {
          {user_data, listing_of({{L"Oculta", FILE_ATTRIBUTE_DIRECTORY | bits}})},
          {folder, listing_of({file(holds_script ? L"bot.lua" : L"bot.txt")})},
      };
      EXPECT_EQ(scan_passes(), !holds_script);
      EXPECT_EQ(listed(), (std::vector<std::wstring>{user_data, folder}));

      finding_log log;
      scan_user_data(log);
      EXPECT_EQ(log.lines, holds_script ? std::vector<std::wstring>{L"forbidden_file_type " +
                                                                    folder + L"\\bot.lua"}
                                        : std::vector<std::wstring>{});
    }
  }
}

// Reporting to a sink that lets it go on, the walk reports every offending
// entry, never enters a reparse point, and stops at the entry bound.
TEST_F(ScanUserData, GoesOnPastEachFindingUpToTheEntryBound) {
  const std::wstring u = user_data;
  // "link" is given a script of its own, so entering it would add a line to the log.
  fake.tree = {
      {u, listing_of({file(L"a.lua"), folder(L"link"), folder(L"sub"), file(L"ok.txt")})},
      {u + L"\\link", listing_of({file(L"inside.lua")})},
      {u + L"\\sub", listing_of({file(L"b.DLL"), file(L"c.otui")})},
  };
  fake.reparse_names.insert(L"link");
  finding_log log;
  scan_user_data(log);
  EXPECT_EQ(log.lines, (std::vector<std::wstring>{
                           L"forbidden_file_type " + u + L"\\a.lua",
                           L"reparse_point " + u + L"\\link",
                           L"forbidden_file_type " + u + L"\\sub\\b.DLL",
                           L"forbidden_file_type " + u + L"\\sub\\c.otui",
                       }));
  EXPECT_EQ(listed(), (std::vector<std::wstring>{u, u + L"\\sub"}));

  reset_calls();
  std::vector<fake_entry> many;
  for (int i = 0; i < 25000; ++i) many.push_back(file(L"f" + std::to_wstring(i) + L".lua"));
  fake.tree = {{u, listing_of(many)}};
  // The log still holds the lines of the first walk and must start empty for the count below.
  log = finding_log{};
  scan_user_data(log);
  // f0.lua to f19998.lua give 19999 lines, and the 20000th entry, f19999.lua, gives the bound's
  // line in place of a file-type one. The assertion stops the test here on a mismatch, since
  // back() needs a line to return.
  ASSERT_EQ(log.lines.size(), 20000u);
  EXPECT_EQ(log.lines.back(), L"too_many_entries " + u + L"\\f19999.lua");
  EXPECT_EQ(fake.delivered, 20000u) << "the walk goes no further than the bound";
  EXPECT_EQ(fake.closed, fake.opened);
  EXPECT_EQ(log.events, (std::vector<std::wstring>{L"walking " + u, L"listed " + u + L" 20000"}))
      << "the listing the bound stopped is heard of, up to the entry that reached it";
}

// A name without a full stop gives an empty extension, while "x." gives ".". In the last row the
// accented capital stays as it is and the X and E after it are lowered, so a lower-casing that
// follows the locale could break it.
TEST(FileExtension, RunsFromTheLastFullStopAndIsLowerCased) {
  const std::pair<const wchar_t*, const wchar_t*> rows[] = {
      {L".lua", L".lua"}, {L"x.LUA", L".lua"},           {L"x.lua.bak", L".bak"}, {L"x", L""},
      {L"x.", L"."},      {L"X.OtMoD", L".otmod"},       {L"A.B.C", L".c"},       {L"", L""},
      {L"..", L"."},      {L"x.\u00C9XE", L".\u00C9xe"},
  };
  for (const auto& [name, extension] : rows) EXPECT_EQ(file_extension(name), extension) << name;
}

}  // namespace
