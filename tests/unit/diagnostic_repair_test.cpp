/*
 * Checks three decisions of the repair: which recorded findings may be moved, whether one entry
 * can be handed to the shell and what became of it, and which user-data folders are too wide to
 * touch. The first part works on findings built in memory. The second uses real files in a
 * temporary folder, with system calls that pass through to the system except where the shared
 * objects shell and marked say otherwise. A move needs a move_guard made beforehand, so a test
 * makes the guard first, changes something, then moves. The fixture resets shell and marked before
 * a test begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "diagnostic/mending/recycle_bin.h"
#include "diagnostic/mending/repair_text.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/user_data_scope.h"
#include "syscall_override.h"
#include "tests/support/fixture_files.h"

namespace {

// ---- Which findings can be repaired ----

const std::wstring install = L"C:\\Jogos\\Vornaxel RPG";
// Neither this folder nor the one above is created by these tests. The fixture further down has
// members with the same names, which hide these two inside its tests.
const std::wstring user_data = L"C:\\users\\ana\\AppData\\Roaming\\OTClientV8\\VornaxelOficial";

constexpr DWORD file = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
// A directory with the reparse flag, as a junction or a folder link has. Code that looked at the
// directory flag alone would take it for a plain folder.
constexpr DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

// One finding in short form: the step that recorded it, the problem, the full path, and the
// attributes read at that time.
struct found_entry {
  check_step step;
  problem what;
  std::wstring entry;
  DWORD attributes;
};

inspection inspection_of(const std::vector<found_entry>& entries,
                         const std::wstring& user_data_dir = user_data) {
  inspection result;
  result.install_dir = install;
  result.user_data_dir = user_data_dir;
  result.user_data_exists = true;
  // All steps are marked as examined, so the findings are the only thing that differs between the
  // cases.
  for (auto& s : result.steps) s.examined = true;
  for (const found_entry& e : entries) {
    recorded_finding f;
    f.what = e.what;
    f.entry = e.entry;
    f.attributes = e.attributes;
    // The numeric value of check_step is the index into steps. Findings of one step keep the order
    // in which the test gives them.
    result.steps[static_cast<std::size_t>(e.step)].findings.push_back(f);
  }
  return result;
}

std::vector<std::wstring> described(const std::vector<repair_item>& items) {
  std::vector<std::wstring> lines;
  // The closing backslash marks a folder, so a comparison of these lines checks the folder flag
  // together with the path and the order.
  for (const repair_item& item : items) lines.push_back(item.path + (item.folder ? L"\\" : L""));
  return lines;
}

// An entry needs both a problem of the right kind and attributes that show it is no link.
// INVALID_FILE_ATTRIBUTES has all its bits set, the directory and reparse bits among them, so an
// entry whose attributes could not be read must not be taken for a folder. 0x400 is the reparse
// flag, here put on plain files.
TEST(RepairableEntries, OnlyLooseEntriesForeignDllsAndForbiddenFilesThatAreNoLink) {
  const auto in_install = [](const wchar_t* name) { return install + L'\\' + name; };
  const auto in_user_data = [](const wchar_t* name) { return user_data + L'\\' + name; };
  const inspection found = inspection_of({
      {check_step::protected_files, problem::digest_differs, in_install(L"data.zip"), file},
      {check_step::protected_files, problem::reparse_point, in_install(L"LICENSE"), file | 0x400},
      {check_step::protected_files, problem::unreadable, in_install(L"libEGL.dll"),
       INVALID_FILE_ATTRIBUTES},
      {check_step::forbidden_entries, problem::loose_entry, in_install(L"init.lua"), file},
      {check_step::forbidden_entries, problem::loose_entry, in_install(L"modules"), folder},
      // A hidden, read-only folder is still a folder.
      {check_step::forbidden_entries, problem::loose_entry, in_install(L"data"), folder | 0x3},
      {check_step::forbidden_entries, problem::loose_entry, in_install(L"layouts"), link},
      {check_step::modules, problem::foreign_dll, in_install(L"dxgi.dll"), file},
      {check_step::modules, problem::foreign_dll, in_install(L"d3d9.dll"), folder},
      {check_step::modules, problem::foreign_dll, in_install(L"atalho.dll"), file | 0x400},
      {check_step::user_data, problem::forbidden_file_type, in_user_data(L"a\\b\\c\\pack.ZIP"),
       file},
      {check_step::user_data, problem::forbidden_file_type, in_user_data(L"sem.lua"),
       INVALID_FILE_ATTRIBUTES},
      {check_step::user_data, problem::reparse_point, in_user_data(L"cache"), link},
      {check_step::user_data, problem::missing, in_user_data(L"sumiu"), INVALID_FILE_ATTRIBUTES},
      {check_step::user_data, problem::too_many_entries, in_user_data(L"z.txt"), file},
  });
  // A folder can be repaired even where a DLL was expected, as with d3d9.dll. The capital letters
  // in pack.ZIP and its depth of three folders make no difference.
  EXPECT_EQ(
      described(repairable_entries(found)),
      (std::vector<std::wstring>{in_install(L"init.lua"), in_install(L"modules\\"),
                                 in_install(L"data\\"), in_install(L"dxgi.dll"),
                                 in_install(L"d3d9.dll\\"), in_user_data(L"a\\b\\c\\pack.ZIP")}));
}

// The same file can be reported by two steps when one checked folder lies inside the other. These
// rows fix what happens then: a file is listed once, and a file inside a loose folder that is
// itself listed is left out, because it goes along with that folder.
TEST(RepairableEntries, NeverAReleaseFileAProgramAWalkedFolderOrAnythingBelowALink) {
  struct row {
    const char* case_name;
    std::wstring user_data_dir;
    std::vector<found_entry> found;
    std::vector<std::wstring> repairable;
  };
  // The parent of the installation, given as user data. The file data.zip is kept out in its place
  // in the installation, yet may be moved from the neighbouring folder outro, so a release file is
  // known here by its place and not by its name alone. LIBEGL.DLL shows that letter case does not
  // matter.
  const std::wstring jogos = L"C:\\Jogos";
  // The two programs are treated more strictly than release files: their names keep them out
  // wherever they lie. A loose folder that holds the user data is left out as a whole, while a
  // forbidden file in that user data is still listed. A link as the installation folder rules out
  // what lies below it but not the user data.
  const row rows[] = {
      {"the user data given as a folder above the installation: its release files and programs "
       "read as forbidden files, a foreign DLL is found twice",
       jogos,
       {{check_step::modules, problem::foreign_dll, install + L"\\dxgi.dll", file},
        {check_step::user_data, problem::forbidden_file_type, install + L"\\LIBEGL.DLL", file},
        {check_step::user_data, problem::forbidden_file_type, install + L"\\data.zip", file},
        {check_step::user_data, problem::forbidden_file_type, install + L"\\Vornaxel RPG.exe",
         file},
        {check_step::user_data, problem::forbidden_file_type, install + L"\\dxgi.dll", file},
        {check_step::user_data, problem::forbidden_file_type, jogos + L"\\outro\\data.zip", file}},
       {install + L"\\dxgi.dll", jogos + L"\\outro\\data.zip"}},
      {"either program, by name, wherever it lies",
       user_data,
       {{check_step::user_data, problem::forbidden_file_type,
         user_data + L"\\copia\\VORNAXEL RPG - DIAGNOSTICO.EXE", file},
        {check_step::user_data, problem::forbidden_file_type,
         user_data + L"\\velho\\vornaxel rpg.exe", file}},
       {}},
      {"a loose folder that holds the user data",
       install + L"\\mods\\dados",
       {{check_step::forbidden_entries, problem::loose_entry, install + L"\\mods", folder},
        {check_step::user_data, problem::forbidden_file_type, install + L"\\mods\\dados\\x.lua",
         file}},
       {install + L"\\mods\\dados\\x.lua"}},
      {"the user data given as the installation folder: a loose folder takes what lies in it",
       install,
       {{check_step::forbidden_entries, problem::loose_entry, install + L"\\init.lua", file},
        {check_step::forbidden_entries, problem::loose_entry, install + L"\\modules", folder},
        {check_step::user_data, problem::forbidden_file_type, install + L"\\init.lua", file},
        {check_step::user_data, problem::forbidden_file_type, install + L"\\modules\\a\\b.lua",
         file}},
       {install + L"\\init.lua", install + L"\\modules\\"}},
      {"an installation folder that is a link",
       user_data,
       {{check_step::install_folder, problem::reparse_point, install, link},
        {check_step::forbidden_entries, problem::loose_entry, install + L"\\init.lua", file},
        {check_step::modules, problem::foreign_dll, install + L"\\dxgi.dll", file},
        {check_step::user_data, problem::forbidden_file_type, user_data + L"\\bot.lua", file}},
       {user_data + L"\\bot.lua"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    EXPECT_EQ(described(repairable_entries(inspection_of(r.found, r.user_data_dir))), r.repairable);
  }
}

// ---- Moving one entry ----

// The shell as a test scripts it: what it returns, whether it sets
// fAnyOperationsAborted, and whether it takes the entry away.
struct scripted_shell {
  // The defaults describe a move that works: code 0, not aborted, and the entry gone.
  int code = 0;
  bool aborted = false;
  bool takes_entry = true;
  // These copies are shallow. Their pFrom may point to memory that is gone after the call, so the
  // tests read the paths from the list below instead.
  std::vector<SHFILEOPSTRUCTW> calls;
  std::vector<std::wstring> from;  // pFrom up to its double null
} shell;

int WINAPI fake_shell(LPSHFILEOPSTRUCTW operation) {
  shell.calls.push_back(*operation);
  std::wstring from;
  // A single null between two paths is turned into '|', a character that Windows names cannot
  // hold. A list of "a" and "b" would read "a|b", so a test that expects exactly one path also
  // notices a second one.
  for (const wchar_t* p = operation->pFrom; *p || p[1]; ++p) from += *p ? *p : L'|';
  shell.from.push_back(from);
  if (shell.takes_entry) {
    if (from.rfind(L"\\\\", 0) == 0)
      ::DeleteFileW(operation->pFrom);  // a share's file, which a "\\?\" path names otherwise
    else
      remove_tree(operation->pFrom);
  }
  // Written into the caller's structure, where the real shell reports an abort apart from its
  // return value. Both can disagree, and the tests script them separately.
  operation->fAnyOperationsAborted = shell.aborted;
  return shell.code;
}

// This program's path, as a test gives it, cut as the system cuts it.
std::wstring program;
// Keeps to what GetModuleFileNameW does with a short buffer: the path is cut, ended with a null,
// and the size of the buffer is returned. A path of 300 characters in a buffer of 260 gives 259
// characters and the value 260, which tells the caller to try again with more room.
DWORD WINAPI program_path(HMODULE, LPWSTR buffer, DWORD size) {
  const DWORD copied = static_cast<DWORD>(std::min<std::size_t>(program.size(), size - 1));
  std::copy_n(program.data(), copied, buffer);
  buffer[copied] = L'\0';
  return program.size() >= size ? size : copied;
}

// Opening an entry, reading what it is, and listing folders as the system
// does, but for the paths and names a test marks.
struct marked_entries {
  std::set<std::wstring> links;         // read as reparse points
  std::set<std::wstring> links_listed;  // names listed as reparse points
  std::wstring failing_query;           // opening it, or its attributes, fails with query_error
  DWORD query_error = 0;
  std::size_t fail_query_from = 1;  // ... from its nth query on
  // One counter serves both failing_query and link_from_second_query, so a test should set just
  // one of them.
  std::size_t queries = 0;
  // Lets an entry pass as an ordinary one when it is first opened and turn into a link before it
  // is looked at again.
  std::wstring link_from_second_query;     // reads as a link from its second opening on
  std::wstring final_path_of, final_path;  // the one path's final path reads as the other
  std::wstring another_entry;              // read as another entry of the same volume
  DWORD listing_error = 0;                 // a listing past its first batch fails with this
  // Several calls receive a handle and no path. This map leads them back to the spelling used at
  // opening, which is what the marks above are compared with.
  std::map<HANDLE, std::wstring> opened;   // the path each open handle was opened at
} marked;

bool failing(const std::wstring& path) {
  // The path is compared first, so queries for other paths are not counted. With fail_query_from
  // at 3, two queries of the marked path pass, and the third and later ones fail. Openings and
  // attribute reads share the count.
  if (path != marked.failing_query || ++marked.queries < marked.fail_query_from) return false;
  ::SetLastError(marked.query_error);
  return true;
}
HANDLE WINAPI marked_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE model) {
  if (failing(path)) return INVALID_HANDLE_VALUE;
  const HANDLE handle =
      real_os.CreateFileW(path, access, share, security, disposition, flags, model);
  // A failed opening is not recorded, since INVALID_HANDLE_VALUE names no entry.
  if (handle != INVALID_HANDLE_VALUE) marked.opened[handle] = path;
  return handle;
}
BOOL WINAPI marked_close(HANDLE handle) {
  // Windows reuses handle values, so an old record could lend its path to a handle opened later
  // for something else.
  marked.opened.erase(handle);
  return real_os.CloseHandle(handle);
}
BOOL WINAPI marked_information(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  // The real answer comes first and is then altered, so a marked entry keeps its true size, times
  // and volume.
  if (!real_os.GetFileInformationByHandle(handle, information)) return FALSE;
  const std::wstring& path = marked.opened[handle];
  if (marked.links.count(path) || (path == marked.link_from_second_query && ++marked.queries >= 2))
    information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  // Volume and file index together identify a file. Changing the index alone makes the path look
  // like a different entry on the same volume. The XOR with a value other than zero always gives a
  // different index.
  if (path == marked.another_entry) information->nFileIndexLow ^= 0x5A5A;
  return TRUE;
}
DWORD WINAPI marked_final_path(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags) {
  if (marked.opened[handle] != marked.final_path_of || marked.final_path.empty())
    return real_os.GetFinalPathNameByHandleW(handle, buffer, size, flags);
  const std::wstring& path = marked.final_path;
  // Follows the system call: if the buffer is too small it returns the size needed with the
  // closing null, otherwise the length without it. A path of 21 characters needs room for 22, so a
  // buffer of 21 gets the answer 22 and no text.
  if (size <= path.size()) return static_cast<DWORD>(path.size() + 1);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = L'\0';
  return static_cast<DWORD>(path.size());
}
DWORD WINAPI marked_attributes(LPCWSTR path) {
  // Shares its count with marked_open, so a test that lets some queries pass has to count both
  // kinds.
  if (failing(path)) return INVALID_FILE_ATTRIBUTES;
  return real_os.GetFileAttributesW(path);
}
BOOL WINAPI marked_listing(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID buffer,
                           DWORD size) {
  // Past the first batch of a listing.
  if (marked.listing_error && kind == FileIdBothDirectoryInfo) {
    ::SetLastError(marked.listing_error);
    return FALSE;
  }
  if (!real_os.GetFileInformationByHandleEx(folder, kind, buffer, size)) return FALSE;
  // Entries lie one after another with varying lengths. NextEntryOffset counts bytes from the
  // start of the current entry, hence the cast to char*, and 0 marks the last. The buffer is read
  // as FILE_ID_BOTH_DIR_INFO whatever kind was asked for, so this fake suits listings of that kind
  // alone.
  for (auto* entry = static_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;
       entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<char*>(entry) +
                                                        entry->NextEntryOffset)) {
    // FileNameLength is in bytes and the name has no closing null, so the length has to be divided
    // and passed on. The match is by bare name, at whatever depth the entry is listed.
    if (marked.links_listed.count(
            std::wstring(entry->FileName, entry->FileNameLength / sizeof(wchar_t))))
      entry->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    if (entry->NextEntryOffset == 0) return TRUE;
  }
}

// An installation folder with its release and, as entries to move, a loose
// file and a loose folder with a file three levels down; the user data
// beside it.
class MoveToRecycleBin : public ::testing::Test {
 protected:
  MoveToRecycleBin() {
    // Both objects are global and would otherwise carry the settings of the previous test into
    // this one.
    shell = scripted_shell{};
    marked = marked_entries{};
    os.SHFileOperationW = fake_shell;
    os.CreateFileW = marked_open;
    os.CloseHandle = marked_close;
    os.GetFileInformationByHandle = marked_information;
    os.GetFinalPathNameByHandleW = marked_final_path;
    os.GetFileAttributesW = marked_attributes;
    os.GetFileInformationByHandleEx = marked_listing;
    make_folder(install);
    make_folder(user_data);
    copy_release_into(install);
    make_entries();
  }
  // Also called between the rows of a table test, to bring back what a row changed or removed.
  void make_entries() const {
    write_file(install + L"\\init.lua", "print('ola')\n");
    make_folder(install + L"\\modules");
    make_folder(install + L"\\modules\\game");
    make_folder(install + L"\\modules\\game\\deep");
    write_file(install + L"\\modules\\game\\deep\\x.otmod");
  }
  // The second field says whether the report saw a folder. The third is set in these tests for
  // entries found in the user data, and not for those found in the installation.
  repair_item file_item() const { return {install + L"\\init.lua", false, false}; }
  repair_item folder_item() const { return {install + L"\\modules", true, false}; }

  // The guard of a report on these folders, made now.
  move_guard guard_for(const std::wstring& install_dir, const std::wstring& user_data_dir) const {
    inspection found;
    found.install_dir = install_dir;
    found.user_data_dir = user_data_dir;
    return move_guard(found, identify_checked_folders(found));
  }
  // For tests in which nothing happens between the report and the move, so the guard is made on
  // the spot.
  move_result move(const repair_item& item) const {
    return move_to_recycle_bin(item, guard_for(install, user_data));
  }

  const temp_folder root;
  const std::wstring install = root / L"Vornaxel RPG", user_data = root / L"dados";
  const os_override restore;
};

TEST_F(MoveToRecycleBin, HandsTheShellOneFullPathToRecycleWithTheWarningBeforeAnyDeletion) {
  for (const repair_item& item : {file_item(), folder_item()}) {
    SCOPED_TRACE(::testing::PrintToString(item.path));
    shell.calls.clear();
    shell.from.clear();
    const move_result result = move(item);
    EXPECT_EQ(result.outcome, move_outcome::moved);
    // A fatal check, because the lines below read the first element of the lists.
    ASSERT_EQ(shell.calls.size(), 1u);
    const SHFILEOPSTRUCTW& call = shell.calls[0];
    // FO_DELETE with FOF_ALLOWUNDO is what sends an entry to the bin. Without that flag the same
    // call would erase it for good. FOF_WANTNUKEWARNING keeps one warning alive despite
    // FOF_NOCONFIRMATION: the one shown when an entry would be destroyed instead of recycled.
    EXPECT_EQ(call.wFunc, UINT{FO_DELETE});
    EXPECT_EQ(call.fFlags, FILEOP_FLAGS(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING |
                                        FOF_NOERRORUI | FOF_SILENT));
    EXPECT_EQ(call.hwnd, nullptr);
    EXPECT_EQ(call.pTo, nullptr);
    EXPECT_EQ(shell.from[0], item.path) << "one path, ended by two nulls";
  }
}

TEST_F(MoveToRecycleBin, GivesTheShellThePlainFormOfAVerbatimOrDevicePath) {
  // Wine reaches "\\server\share" as the folder "unc\server\share" of the
  // prefix's dosdevices.
  const std::wstring unc =
      folder_from_environment(L"WINEPREFIX", "WINEPREFIX is not set") + L"\\dosdevices\\unc";
  const std::wstring share = unc + L"\\vornaxel-teste", in_share = share + L"\\pasta";
  // Its object is declared before the folders are made, so they are removed even when a fatal
  // check leaves the test early.
  struct cleanup {
    std::wstring folder;
    ~cleanup() { remove_tree(folder); }
  } removed{share};
  ::CreateDirectoryW(unc.c_str(), nullptr);
  make_folder(share);
  make_folder(in_share);
  make_folder(in_share + L"\\Vornaxel RPG");
  struct row {
    std::wstring folder;       // as the report names it
    std::wstring real_folder;  // where it is
    std::wstring shell_gets;   // the folder, as the shell is given it
  };
  // The prefix "\\?\" or "\\.\" is dropped for a drive path. For a network path,
  // "\\?\UNC\vornaxel-teste\pasta" has to become "\\vornaxel-teste\pasta": dropping the first four
  // characters alone would leave "UNC\vornaxel-teste\pasta", a relative path.
  const row rows[] = {
      {L"\\\\?\\" + install, install, install},
      {L"\\\\.\\" + install, install, install},
      {L"\\\\?\\UNC\\vornaxel-teste\\pasta\\Vornaxel RPG", in_share + L"\\Vornaxel RPG",
       L"\\\\vornaxel-teste\\pasta\\Vornaxel RPG"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.folder));
    // The file is made through the real folder, while the move is asked for through the spelling
    // under test. Both names have to lead to the same file.
    write_file(r.real_folder + L"\\init.lua");
    shell.from.clear();
    // The guard is given the folder in the same spelling as the item, as a report would name both.
    const move_result result = move_to_recycle_bin({r.folder + L"\\init.lua", false, false},
                                                   guard_for(r.folder, user_data));
    EXPECT_EQ(result.outcome, move_outcome::moved);
    ASSERT_EQ(shell.from.size(), 1u);
    EXPECT_EQ(shell.from[0], r.shell_gets + L"\\init.lua");
  }
}

// The outcome depends first on whether the entry is still there. If it is, the shell's code tells
// why, and a success code counts as a refusal by the bin. If it has gone, just a code of 0 without
// an abort counts as moved; with anything else the user is told to look in the bin.
TEST_F(MoveToRecycleBin, TrustsOnlyTheEntrysPlaceAfterTheShellsAnswer) {
  struct row {
    int code;
    bool aborted;
    bool takes_entry;
    move_outcome outcome;
    DWORD code_reported;
    const wchar_t* says;
  };
  // An abort hides the code when the entry stays: 0x75 with the abort flag is reported as 0, while
  // 0x402 without it is reported as it is. The code 0x78 is sorted with ERROR_ACCESS_DENIED and
  // leads to the same advice.
  const row rows[] = {
      {0, false, true, move_outcome::moved, 0, L": movido para a Lixeira."},
      // Wine and Windows, a bin that cannot take it and no one to answer the warning.
      {0, true, false, move_outcome::bin_refused, 0,
       L"ficou onde estava: a Lixeira não pôde recebê-lo, e nada foi apagado."},
      {0, false, false, move_outcome::bin_refused, 0, L"a Lixeira não pôde recebê-lo, e nada"},
      {ERROR_ACCESS_DENIED, false, false, move_outcome::access_denied, 5,
       L"clique nele com o botão direito e escolha \"Executar como administrador\"."},
      {0x78, false, false, move_outcome::access_denied, 0x78, L"Executar como administrador"},
      {ERROR_SHARING_VIOLATION, false, false, move_outcome::in_use, 32, L"Feche o jogo"},
      {ERROR_LOCK_VIOLATION, false, false, move_outcome::in_use, 33, L"Feche o jogo"},
      {0x75, true, false, move_outcome::bin_refused, 0, L"recebê-lo, e nada foi apagado"},
      {ERROR_CANCELLED, true, false, move_outcome::bin_refused, 0, L"recebê-lo, e nada"},
      {0x402, false, false, move_outcome::bin_refused, 0x402,
       L"a Lixeira não pôde recebê-lo (código 0x402), e nada foi apagado."},
      // Gone, but not by the shell's own account.
      {ERROR_FILE_NOT_FOUND, false, true, move_outcome::gone_unconfirmed, 2,
       L"não está mais no seu lugar, mas o Windows não confirmou que o moveu para a Lixeira "
       L"(código 0x2). Procure-o na Lixeira."},
      {0, true, true, move_outcome::gone_unconfirmed, 0,
       L"não confirmou que o moveu para a Lixeira."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "the shell returns " << r.code << (r.aborted ? ", aborted" : "")
                 << (r.takes_entry ? ", the entry gone" : ", the entry there"));
    // Written again because a row may have taken the file away.
    write_file(file_item().path);
    shell.code = r.code;
    shell.aborted = r.aborted;
    shell.takes_entry = r.takes_entry;
    const move_result result = move(file_item());
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code_reported);
    const std::wstring line = move_result_line(file_item(), result);
    // A search from the end limited to position 0 succeeds only if the line starts with this text.
    EXPECT_EQ(line.rfind(L"  - " + file_item().path + L": ", 0), 0u)
        << ::testing::PrintToString(line);
    EXPECT_NE(line.find(r.says), std::wstring::npos) << ::testing::PrintToString(line);
  }
}

// While the shell moves an entry, the folders on its way are held against
// other programs; after it, a path that led elsewhere meanwhile, or a
// protected entry gone, leaves no line that says it moved or stayed
// falsely, and names what left.
std::vector<std::wstring> way_for_the_shell;
std::vector<DWORD> renames;    // the error of each rename the shell's side tried
std::wstring release_away;     // the release file the shell takes instead, when set
std::wstring elsewhere_after;  // the folder that reads as another after the call
int WINAPI shell_beside_other_programs(LPSHFILEOPSTRUCTW operation) {
  // Set inside the shell's call, so the folder still has its own identity when the move begins and
  // reads as another entry when the way is checked afterwards.
  marked.another_entry = elsewhere_after;
  // Another program tries to rename each folder on the way, and put it back.
  for (const std::wstring& folder : way_for_the_shell) {
    const std::wstring aside = folder + L"-fora";
    // A rename that works is logged as 0 and undone at once, so the rest of the row still finds
    // the folder at its path.
    renames.push_back(::MoveFileW(folder.c_str(), aside.c_str()) ? 0 : ::GetLastError());
    if (renames.back() == 0) ::MoveFileW(aside.c_str(), folder.c_str());
  }
  if (!release_away.empty()) {
    // As through a folder swapped for a link into the installation.
    ::MoveFileW(release_away.c_str(), (release_away + L"-na-lixeira").c_str());
    return 0;
  }
  return fake_shell(operation);
}

TEST_F(MoveToRecycleBin, HoldsTheWayWhileTheShellMovesAndChecksItAfter) {
  // The way from the user-data folder to the file has two folders in between. All three have to be
  // held, because swapping any one of them would lead the shell to another place.
  const std::wstring scripts = user_data + L"\\scripts", deep = scripts + L"\\auto";
  const repair_item bot{deep + L"\\bot.lua", false, true};
  struct row {
    const char* case_name;
    const wchar_t* release_taken;  // the shell takes this release file instead
    bool scripts_elsewhere;        // the folder leads elsewhere after the shell's call
    move_outcome outcome;
    const wchar_t* says;
    bool entry_stays;
  };
  // The three results differ in what can be known afterwards. In the second row the entry is seen
  // in its place, so it surely stayed. In the third the way no longer leads to the same folder, so
  // finding nothing at the path proves nothing about the entry.
  const row rows[] = {
      {"another program tries to rename a folder on the way", nullptr, false, move_outcome::moved,
       L": movido para a Lixeira.", false},
      {"the shell took a release file instead, through a folder swapped meanwhile", L"libEGL.dll",
       false, move_outcome::swapped_kept,
       L": ficou onde estava: outro programa mudou as pastas enquanto o Windows o movia", true},
      {"a folder on the way leads elsewhere after the shell's call", nullptr, true,
       move_outcome::swapped_unknown,
       L"o diagnóstico não sabe se este item foi para a Lixeira. Procure-o no seu lugar e na "
       L"Lixeira",
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    make_folder(scripts);
    make_folder(deep);
    write_file(bot.path, "-- bot\n");
    const move_guard guard = guard_for(install, user_data);
    way_for_the_shell = {user_data, scripts, deep};
    renames.clear();
    release_away = r.release_taken ? install + L'\\' + r.release_taken : L"";
    // Done after the guard is made and before the move, so the mark left by an earlier row does
    // not carry over.
    marked = marked_entries{};
    // The mark is compared with the path as it was opened, so it has to be in the verbatim form.
    elsewhere_after = r.scripts_elsewhere ? verbatim(scripts) : L"";
    os.SHFileOperationW = shell_beside_other_programs;
    const move_result result = move_to_recycle_bin(bot, guard);
    os.SHFileOperationW = fake_shell;
    EXPECT_EQ(result.outcome, r.outcome);
    // One sharing violation for each of the three folders. A 0 in the list would mean that another
    // program could rename that folder in the middle of the move.
    EXPECT_EQ(renames, std::vector<DWORD>(3, ERROR_SHARING_VIOLATION))
        << "a folder on the way was not held";
    const std::wstring line = move_result_line(bot, result);
    EXPECT_NE(line.find(r.says), std::wstring::npos) << ::testing::PrintToString(line);
    EXPECT_EQ(::GetFileAttributesW(bot.path.c_str()) != INVALID_FILE_ATTRIBUTES, r.entry_stays);
    // A release file that vanished is named on its own, apart from the fate of the entry, because
    // the text about it has to say which file to restore and which entry it may be mistaken for in
    // the bin.
    if (r.release_taken) {
      ASSERT_TRUE(result.lost);
      EXPECT_EQ(result.lost->what, lost_entry::kind::release_file);
      EXPECT_EQ(result.lost->path, install + L'\\' + r.release_taken);
      EXPECT_NE(lost_entry_text(*result.lost, bot)
                    .find(L"O diagnóstico parou: o arquivo do cliente " + install + L'\\' +
                          r.release_taken +
                          L" não está mais no seu lugar depois que o Windows "
                          L"moveu " +
                          bot.path + L" para a Lixeira"),
                std::wstring::npos)
          << ::testing::PrintToString(lost_entry_text(*result.lost, bot));
      // Puts the file back, so the installation is complete again for the next row.
      ASSERT_TRUE(::MoveFileW((release_away + L"-na-lixeira").c_str(), release_away.c_str()));
    } else {
      EXPECT_FALSE(result.lost);
    }
    // Released: now the folders can be renamed.
    EXPECT_TRUE(::MoveFileW(scripts.c_str(), (scripts + L"-fora").c_str()));
    remove_tree(scripts + L"-fora");
  }
}

TEST_F(MoveToRecycleBin, LeavesAnEntryThatChangedHoldsALinkOrCannotBeSeenWhole) {
  struct row {
    const char* case_name;
    // A plain function pointer, which a lambda can become only if it captures nothing. The
    // installation path therefore comes in as an argument, while marked is global and can be
    // reached directly.
    void (*change)(const std::wstring& install);
    bool folder;
    move_outcome outcome;
    DWORD code;
  };
  // Three kinds of doubt keep an entry in place: it is no longer what the report saw, it holds or
  // has become a link, or the system would not say. In the last kind the system's error is handed
  // on as the code; in the others the code is 0.
  const row rows[] = {
      {"removed since the report", [](const std::wstring& i) { remove_tree(i + L"\\init.lua"); },
       false, move_outcome::changed, 0},
      {"a file that became a folder",
       [](const std::wstring& i) {
         remove_tree(i + L"\\init.lua");
         make_folder(i + L"\\init.lua");
       },
       false, move_outcome::changed, 0},
      {"a folder that became a file",
       [](const std::wstring& i) {
         remove_tree(i + L"\\modules");
         write_file(i + L"\\modules");
       },
       true, move_outcome::changed, 0},
      {"a file that became a link",
       [](const std::wstring& i) { marked.links.insert(i + L"\\init.lua"); }, false,
       move_outcome::changed, 0},
      {"a folder that became a link while it was listed",
       [](const std::wstring& i) { marked.link_from_second_query = i + L"\\modules"; }, true,
       move_outcome::changed, 0},
      {"a folder with a link two levels down",
       [](const std::wstring&) { marked.links_listed.insert(L"deep"); }, true,
       move_outcome::holds_link, 0},
      {"a folder whose listing fails",
       [](const std::wstring&) { marked.listing_error = ERROR_GEN_FAILURE; }, true,
       move_outcome::unlisted, ERROR_GEN_FAILURE},
      {"a folder whose listing is denied",
       [](const std::wstring&) { marked.listing_error = ERROR_ACCESS_DENIED; }, true,
       move_outcome::access_denied, ERROR_ACCESS_DENIED},
      {"opening it denied",
       [](const std::wstring& i) {
         // The plain path is marked, as the entry is opened by the spelling the report gave.
         marked.failing_query = i + L"\\init.lua";
         marked.query_error = ERROR_ACCESS_DENIED;
       },
       false, move_outcome::access_denied, ERROR_ACCESS_DENIED},
      {"opening it fails",
       [](const std::wstring& i) {
         marked.failing_query = i + L"\\init.lua";
         marked.query_error = ERROR_GEN_FAILURE;
       },
       false, move_outcome::unqueried, ERROR_GEN_FAILURE},
      {"its final path another place: a folder above it became a link",
       [](const std::wstring& i) {
         // The entry opens normally and is still a file, but the system says that it lies
         // somewhere else. Attributes alone would not show this.
         marked.final_path_of = i + L"\\init.lua";
         marked.final_path = L"\\\\?\\C:\\outro\\init.lua";
       },
       false, move_outcome::elsewhere, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    // Both entries are removed before they are made again, because a row may have left a folder
    // where a file belongs, or the reverse.
    remove_tree(file_item().path);
    remove_tree(folder_item().path);
    make_entries();
    const move_guard guard = guard_for(install, user_data);
    // Resetting marked after the guard is made keeps queries made for the guard out of the count.
    marked = marked_entries{};
    shell.calls.clear();
    r.change(install);
    const move_result result = move_to_recycle_bin(r.folder ? folder_item() : file_item(), guard);
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code);
    // In these rows the refusal has to come before the shell is involved.
    EXPECT_TRUE(shell.calls.empty()) << "the shell was called";
  }

  SCOPED_TRACE("its place unreadable after the shell's call");
  write_file(file_item().path);
  const move_guard guard = guard_for(install, user_data);
  marked = marked_entries{};
  marked.failing_query = file_item().path;
  marked.query_error = ERROR_GEN_FAILURE;
  // Before the shell: its attributes, and its opening to see what it is.
  marked.fail_query_from = 3;
  // The fake shell takes the file and reports success, but the third query, made to see whether
  // the file is gone, fails. Neither moved nor kept can be claimed, so the result is not_verified
  // with error 31, which is ERROR_GEN_FAILURE.
  const move_result result = move_to_recycle_bin(file_item(), guard);
  EXPECT_EQ(result.outcome, move_outcome::not_verified);
  EXPECT_EQ(result.code, DWORD{ERROR_GEN_FAILURE});
  EXPECT_NE(move_result_line(file_item(), result)
                .find(L"o diagnóstico não conseguiu ver se ele ainda está no seu lugar (erro 31). "
                      L"Procure-o no seu lugar e na Lixeira."),
            std::wstring::npos);
}

// By what the entry is: another name of a release file, a program or a
// checked folder, or a folder that holds one, stays, whatever its path.
TEST_F(MoveToRecycleBin, NeverMovesAReleaseFileAProgramOrACheckedFolderByAnyName) {
  write_file(install + L"\\Vornaxel RPG.exe", "MZ");
  make_folder(install + L"\\mods");
  make_folder(install + L"\\mods\\dados");
  // A hard link is a second name for the same file, with the same volume and file index and no
  // reparse flag. The path says foreign DLL and the attributes say plain file, so just the
  // identity shows that this is the release's libEGL.dll.
  ASSERT_TRUE(::CreateHardLinkW((install + L"\\dxgi.dll").c_str(),
                                (install + L"\\libEGL.dll").c_str(), nullptr));
  ASSERT_TRUE(::CreateHardLinkW((install + L"\\launcher.dll").c_str(),
                                (install + L"\\Vornaxel RPG.exe").c_str(), nullptr));
  // A second path to a release file that is no link, inside a loose folder.
  make_folder(install + L"\\layouts");
  ASSERT_TRUE(::CreateHardLinkW((install + L"\\layouts\\copia.dll").c_str(),
                                (install + L"\\libGLESv2.dll").c_str(), nullptr));
  make_folder(install + L"\\data");
  // A copy of this program deeper in a loose folder than MAX_PATH reaches.
  std::wstring deep_program = install + L"\\modules";
  // Grows by 12 characters a step and stops at 300 or a little more. The file name then adds 16,
  // so the path is well past MAX_PATH, and the search through the folder has to reach that deep.
  while (deep_program.size() < 300) {
    deep_program += L"\\pasta-funda";
    make_folder(deep_program);
  }
  deep_program += L"\\diagnostico.exe";
  write_file(deep_program, "MZ");
  struct row {
    const char* case_name;
    std::wstring user_data_dir;
    repair_item item;
    move_outcome outcome;
    const wchar_t* says;
    // Only the row with the deep copy sets this. The path is handed out by program_path, so the
    // copy passes for the running program.
    const wchar_t* program = nullptr;  // this program's path, when not the test's own
  };
  // An entry that is itself protected gets protected_entry, and a folder that merely contains one
  // gets holds_protected: with mods as the user-data folder it is the first, with mods\dados it is
  // the second. The last row guards against comparing names by their beginning, since "data" also
  // starts "data.zip" and yet may be moved.
  const row rows[] = {
      {"a foreign DLL that is another name of a release DLL",
       user_data,
       {install + L"\\dxgi.dll", false, false},
       move_outcome::protected_entry,
       L"é um arquivo do cliente, um dos programas ou uma das pastas verificadas"},
      {"a foreign DLL that is another name of the launcher",
       user_data,
       {install + L"\\launcher.dll", false, false},
       move_outcome::protected_entry,
       L"nunca o move"},
      {"the release file itself, found in user data given as the installation folder",
       install,
       {install + L"\\data.zip", false, true},
       move_outcome::protected_entry,
       L"nunca o move"},
      {"a loose folder that is the user-data folder",
       install + L"\\mods",
       {install + L"\\mods", true, false},
       move_outcome::protected_entry,
       L"nunca o move"},
      {"a loose folder that holds the user-data folder",
       install + L"\\mods\\dados",
       {install + L"\\mods", true, false},
       move_outcome::holds_protected,
       L"esta pasta contém um arquivo do cliente, um dos programas ou uma das pastas verificadas"},
      {"a loose folder that holds another name of a release file, no link",
       user_data,
       {install + L"\\layouts", true, false},
       move_outcome::holds_protected,
       L"esta pasta contém um arquivo do cliente"},
      {"a loose folder that holds this program beyond MAX_PATH",
       user_data,
       {install + L"\\modules", true, false},
       move_outcome::holds_protected,
       L"esta pasta contém um arquivo do cliente",
       deep_program.c_str()},
      {"a loose folder named like the start of a release file",
       user_data,
       {install + L"\\data", true, false},
       move_outcome::moved,
       L"movido para a Lixeira."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    shell.calls.clear();
    program = r.program ? r.program : L"";
    // Replaced before the guard is made, so both the guard and the move would see the program's
    // path as the row gives it. The real call is put back right after the move.
    if (r.program) os.GetModuleFileNameW = program_path;
    const move_result result = move_to_recycle_bin(r.item, guard_for(install, r.user_data_dir));
    os.GetModuleFileNameW = real_os.GetModuleFileNameW;
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(shell.calls.size(), r.outcome == move_outcome::moved ? 1u : 0u);
    EXPECT_NE(move_result_line(r.item, result).find(r.says), std::wstring::npos)
        << ::testing::PrintToString(move_result_line(r.item, result));
  }
}

TEST_F(MoveToRecycleBin, NeverHandsOverAPathTheShellCouldReadAsOtherEntries) {
  struct row {
    std::wstring path;
    move_outcome outcome;
    std::wstring says;
  };
  // Just the file name is 254 characters long, within what a single name may have. It is the whole
  // path that goes beyond the limit.
  const std::wstring deep = install + L'\\' + std::wstring(250, L'x') + L".lua";
  // Paths of exactly `length` characters.
  const auto of_length = [&](std::size_t length) {
    // The 5 stands for the backslash and ".lua". With an installation path of 40 characters and a
    // length of 259, the name gets 214 times x, and 40 + 1 + 214 + 4 = 259.
    return install + L'\\' + std::wstring(length - install.size() - 5, L'x') + L".lua";
  };
  // Here the space ends a folder's name in the middle of the path, where Win32 keeps it, so the
  // file can be reached and moved.
  make_folder(install + L"\\pasta ");
  write_file(install + L"\\pasta \\x.dll");
  write_file(of_length(259));
  // Most of these paths do not exist, because the text of the path decides before the disk is
  // looked at. The name console.dll merely begins like the device CON, passes those checks and is
  // then found missing, hence the outcome changed. The limit of 259 characters is MAX_PATH less
  // the closing null, so 259 passes and 260 does not.
  const row rows[] = {
      // Wine lists Unix names with wildcard characters as they are; the
      // shell would take each for a pattern.
      {install + L"\\*.lua", move_outcome::unsafe_path, L"(ele tem * ou ?, ou não é completo)"},
      {install + L"\\q?.lua", move_outcome::unsafe_path, L"(ele tem * ou ?, ou não é completo)"},
      {L"init.lua", move_outcome::unsafe_path, L"ou não é completo"},
      {L"C:init.lua", move_outcome::unsafe_path, L"ou não é completo"},
      {L"\\\\?\\GLOBALROOT\\Device\\init.lua", move_outcome::unsafe_path, L"ou não é completo"},
      // Win32 reads "libEGL.dll." and "libEGL.dll " as the release's libEGL.dll.
      {install + L"\\libEGL.dll.", move_outcome::trimmed_name,
       L"um nome no caminho termina com ponto ou espaço"},
      {install + L"\\libGLESv2.dll ", move_outcome::trimmed_name,
       L"del \"\\\\?\\" + install + L"\\libGLESv2.dll \" (ou peça ajuda ao suporte)."},
      // ... and "velho.\x.dll" as "velho\x.dll"; but only the last name loses
      // its trailing spaces.
      {install + L"\\velho.\\x.dll", move_outcome::trimmed_name, L"termina com ponto ou espaço"},
      {install + L"\\pasta \\x.dll", move_outcome::moved, L"movido para a Lixeira."},
      // Names Windows keeps for devices, with any extension.
      {install + L"\\COM2.dll", move_outcome::device_name,
       L"o nome dele é reservado pelo Windows para um dispositivo"},
      {install + L"\\nul.dll", move_outcome::device_name,
       L"del \"\\\\?\\" + install + L"\\nul.dll\" (ou peça ajuda ao suporte)."},
      {install + L"\\CON.dll", move_outcome::device_name, L"reservado pelo Windows"},
      {install + L"\\LPT1.otui", move_outcome::device_name, L"reservado pelo Windows"},
      {install + L"\\aux .zip", move_outcome::device_name, L"reservado pelo Windows"},
      {install + L"\\COM\u00b9.lua", move_outcome::device_name, L"reservado pelo Windows"},
      {install + L"\\console.dll", move_outcome::changed, L"mudou desde o relatório"},
      // The shell takes MAX_PATH at most; beyond it Wine's shell crashes.
      {deep, move_outcome::too_long,
       L"o caminho tem mais de 259 caracteres, mais do que a Lixeira aceita. Para apagá-lo, "
       L"abra o Prompt de Comando e digite, com as aspas, del \"\\\\?\\" +
           deep + L"\""},
      {of_length(260), move_outcome::too_long, L"o caminho tem mais de 259 caracteres"},
      {of_length(259), move_outcome::moved, L"movido para a Lixeira."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.path));
    shell.calls.clear();
    const repair_item item{r.path, false, false};
    const move_result result = move(item);
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(shell.calls.size(), r.outcome == move_outcome::moved ? 1u : 0u);
    EXPECT_NE(move_result_line(item, result).find(r.says), std::wstring::npos)
        << ::testing::PrintToString(move_result_line(item, result));
  }
  // A pattern such as *.lua, or a relative init.lua, could have reached this file. Its content
  // shows that none of the rows did.
  EXPECT_EQ(read_file(install + L"\\init.lua"), "print('ola')\n");
}

// ---- A user-data folder too wide to mend ----

// The system's folders as a test places them, each by its CSIDL, and the
// native Program Files folder; the real ones for any other.
std::map<int, std::wstring> system_folders;
std::wstring native_program_files;
HRESULT WINAPI placed_folder(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path) {
  const auto placed = system_folders.find(csidl);
  // Folders that the test has not placed come from the system, so an empty map means the real
  // folders throughout.
  if (placed == system_folders.end())
    return real_os.SHGetFolderPathW(owner, csidl, token, flags, path);
  std::copy(placed->second.begin(), placed->second.end(), path);
  path[placed->second.size()] = L'\0';
  // S_OK tells the caller that the path is filled in. The API gives no buffer size, since the
  // caller must bring room for MAX_PATH characters.
  return S_OK;
}
DWORD WINAPI placed_environment(LPCWSTR name, LPWSTR buffer, DWORD size) {
  // Just this one variable is replaced. An empty placement also falls through to the system, which
  // lets the end of the test see the real value.
  if (std::wstring(name) != L"ProgramW6432" || native_program_files.empty())
    return real_os.GetEnvironmentVariableW(name, buffer, size);
  // As with the real call, a buffer too small gets the size needed with the closing null, and a
  // large enough one gets the length without it.
  if (size <= native_program_files.size())
    return static_cast<DWORD>(native_program_files.size() + 1);
  std::copy(native_program_files.begin(), native_program_files.end(), buffer);
  buffer[native_program_files.size()] = L'\0';
  return static_cast<DWORD>(native_program_files.size());
}

TEST(TooWideUserData, ByWhatTheSystemsFoldersAreNotByHowTheyAreSpelled) {
  // This is a plain test without the fixture, so it keeps its own guard for the system calls. It
  // has to be declared before they are replaced.
  const os_override restore;
  const temp_folder root;
  // Parents are listed before their children, because the folders are made one by one in this
  // order.
  for (const wchar_t* folder :
       {L"Windows", L"Programas", L"Programas\\Program Files (x86)", L"Arquivos de Programas",
        L"Usuarios", L"Usuarios\\ana", L"Usuarios\\bia", L"Usuarios\\ana\\AppData", L"Jogos",
        L"Jogos\\Vornaxel RPG"})
    make_folder(root / folder);
  // Both Program Files entries name the (x86) folder, which is what a 32-bit program is told. The
  // native folder can then be found just through ProgramW6432, set below.
  system_folders = {{CSIDL_WINDOWS, root / L"Windows"},
                    {CSIDL_PROGRAM_FILES, root / L"Programas\\Program Files (x86)"},
                    {CSIDL_PROGRAM_FILESX86, root / L"Programas\\Program Files (x86)"},
                    {CSIDL_PROFILE, root / L"Usuarios\\ana"}};
  native_program_files = root / L"Arquivos de Programas";
  os.SHGetFolderPathW = placed_folder;
  os.GetEnvironmentVariableW = placed_environment;
  const std::wstring install = root / L"Jogos\\Vornaxel RPG";
  using reason = too_wide::reason;
  struct row {
    const char* case_name;
    std::wstring user_data;
    std::optional<reason> why;
  };
  const std::wstring prefix_drive_c =
      folder_from_environment(L"WINEPREFIX", "WINEPREFIX is not set") + L"\\drive_c";
  // A folder is too wide if it is a system folder or contains one. Profiles go one step further:
  // bia is not placed anywhere, and is recognised because it lies beside this user's profile. A
  // folder inside the profile is allowed, since user data normally lies there. The installation
  // folder itself is allowed too, while its parent is not.
  const row rows[] = {
      {"a folder that holds the Windows folder", root.path(), reason::windows},
      {"the Windows folder", root / L"Windows", reason::windows},
      {"a folder that holds a Program Files folder", root / L"Programas", reason::program_files},
      {"the native Program Files folder", root / L"Arquivos de Programas", reason::program_files},
      {"the profiles' folder", root / L"Usuarios", reason::profiles},
      {"this user's profile", root / L"Usuarios\\ana", reason::profiles},
      {"another user's profile", root / L"Usuarios\\bia", reason::profiles},
      {"a folder inside this user's profile", root / L"Usuarios\\ana\\AppData", std::nullopt},
      {"a folder that holds the installation", root / L"Jogos", reason::installation},
      {"the installation folder itself", install, std::nullopt},
      // Wine's Z:, the Unix root, which holds the prefix's C: by no path Windows names.
      {"a drive's root", L"Z:\\", reason::drive_root},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    const std::optional<too_wide> found =
        too_wide_user_data(identify_checked_folders(install, r.user_data));
    // Just the reason is compared. A folder that is not too wide gives an empty optional on both
    // sides.
    EXPECT_EQ(found ? std::optional<reason>(found->why) : std::nullopt, r.why);
  }

  SCOPED_TRACE("the prefix's drive_c through drive Z:, which is its C:\\ holding its Windows");
  // With the placements cleared, both hooks pass on to the system, and the Windows folder is the
  // real one of the prefix.
  system_folders.clear();
  native_program_files.clear();
  // The given path goes through the Unix side and shares no beginning with C:\Windows, so
  // comparing texts would find nothing. It is recognised by what the folder is. The reason is
  // windows and not drive_root, although the folder is the root of C:.
  const std::optional<too_wide> found =
      too_wide_user_data(identify_checked_folders(install, prefix_drive_c));
  // Fatal if empty, because the lines below read the value.
  ASSERT_TRUE(found);
  EXPECT_EQ(found->why, reason::windows);
  // The notice names the folder as the user gave it, so it can be compared with what was typed
  // after --dados.
  EXPECT_EQ(user_data_kept_text(prefix_drive_c, *found),
            L"\r\nNada foi movido da pasta de dados do usuário, " + prefix_drive_c +
                L": ela é a pasta do Windows ou a contém, e o diagnóstico só limpa a pasta de "
                L"dados do cliente. Se ela foi dada em --dados, confira a pasta.\r\n");
}

}  // namespace
