#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "diagnostic/mending/recycle_bin.h"
#include "diagnostic/mending/repair_text.h"
#include "diagnostic/mending/repairable.h"
#include "syscall_override.h"
#include "tests/support/fixture_files.h"

namespace {

// ---- Which findings can be repaired ----

const std::wstring install = L"C:\\Jogos\\Vornaxel RPG";
const std::wstring user_data = L"C:\\users\\ana\\AppData\\Roaming\\OTClientV8\\VornaxelOficial";

constexpr DWORD file = FILE_ATTRIBUTE_ARCHIVE;
constexpr DWORD folder = FILE_ATTRIBUTE_DIRECTORY;
constexpr DWORD link = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;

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
  for (auto& s : result.steps) s.examined = true;
  for (const found_entry& e : entries) {
    recorded_finding f;
    f.what = e.what;
    f.entry = e.entry;
    f.attributes = e.attributes;
    result.steps[static_cast<std::size_t>(e.step)].findings.push_back(f);
  }
  return result;
}

std::vector<std::wstring> described(const std::vector<repair_item>& items) {
  std::vector<std::wstring> lines;
  for (const repair_item& item : items) lines.push_back(item.path + (item.folder ? L"\\" : L""));
  return lines;
}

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
  EXPECT_EQ(
      described(repairable_entries(found)),
      (std::vector<std::wstring>{in_install(L"init.lua"), in_install(L"modules\\"),
                                 in_install(L"data\\"), in_install(L"dxgi.dll"),
                                 in_install(L"d3d9.dll\\"), in_user_data(L"a\\b\\c\\pack.ZIP")}));
}

TEST(RepairableEntries, NeverAReleaseFileAProgramAWalkedFolderOrAnythingBelowALink) {
  struct row {
    const char* case_name;
    std::wstring user_data_dir;
    std::vector<found_entry> found;
    std::vector<std::wstring> repairable;
  };
  const std::wstring jogos = L"C:\\Jogos";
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
  int code = 0;
  bool aborted = false;
  bool takes_entry = true;
  std::vector<SHFILEOPSTRUCTW> calls;
  std::vector<std::wstring> from;  // pFrom up to its double null
} shell;

int WINAPI fake_shell(LPSHFILEOPSTRUCTW operation) {
  shell.calls.push_back(*operation);
  std::wstring from;
  for (const wchar_t* p = operation->pFrom; *p || p[1]; ++p) from += *p ? *p : L'|';
  shell.from.push_back(from);
  if (shell.takes_entry) remove_tree(operation->pFrom);
  operation->fAnyOperationsAborted = shell.aborted;
  return shell.code;
}

// Opening an entry, reading what it is, and listing folders as the system
// does, but for the paths and names a test marks.
struct marked_entries {
  std::set<std::wstring> links;         // read as reparse points
  std::set<std::wstring> links_listed;  // names listed as reparse points
  std::wstring failing_query;           // opening it, or its attributes, fails with query_error
  DWORD query_error = 0;
  std::size_t fail_query_from = 1;  // ... from its nth query on
  std::size_t queries = 0;
  std::wstring link_from_second_query;     // reads as a link from its second opening on
  std::wstring final_path_of, final_path;  // the one path's final path reads as the other
  DWORD listing_error = 0;                 // FindNextFileW fails with this, when set
  std::map<HANDLE, std::wstring> opened;   // the path each open handle was opened at
} marked;

bool failing(const std::wstring& path) {
  if (path != marked.failing_query || ++marked.queries < marked.fail_query_from) return false;
  ::SetLastError(marked.query_error);
  return true;
}
HANDLE WINAPI marked_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE model) {
  if (failing(path)) return INVALID_HANDLE_VALUE;
  const HANDLE handle =
      real_os.CreateFileW(path, access, share, security, disposition, flags, model);
  if (handle != INVALID_HANDLE_VALUE) marked.opened[handle] = path;
  return handle;
}
BOOL WINAPI marked_close(HANDLE handle) {
  marked.opened.erase(handle);
  return real_os.CloseHandle(handle);
}
BOOL WINAPI marked_information(HANDLE handle, LPBY_HANDLE_FILE_INFORMATION information) {
  if (!real_os.GetFileInformationByHandle(handle, information)) return FALSE;
  const std::wstring& path = marked.opened[handle];
  if (marked.links.count(path) || (path == marked.link_from_second_query && ++marked.queries >= 2))
    information->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  return TRUE;
}
DWORD WINAPI marked_final_path(HANDLE handle, LPWSTR buffer, DWORD size, DWORD flags) {
  if (marked.opened[handle] != marked.final_path_of)
    return real_os.GetFinalPathNameByHandleW(handle, buffer, size, flags);
  const std::wstring& path = marked.final_path;
  if (size <= path.size()) return static_cast<DWORD>(path.size() + 1);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = L'\0';
  return static_cast<DWORD>(path.size());
}
DWORD WINAPI marked_attributes(LPCWSTR path) {
  if (failing(path)) return INVALID_FILE_ATTRIBUTES;
  return real_os.GetFileAttributesW(path);
}
void mark_listed(WIN32_FIND_DATAW* entry) {
  if (marked.links_listed.count(entry->cFileName))
    entry->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
}
HANDLE WINAPI marked_first(LPCWSTR pattern, LPWIN32_FIND_DATAW entry) {
  const HANDLE listing = real_os.FindFirstFileW(pattern, entry);
  if (listing != INVALID_HANDLE_VALUE) mark_listed(entry);
  return listing;
}
BOOL WINAPI marked_next(HANDLE listing, LPWIN32_FIND_DATAW entry) {
  if (marked.listing_error) {
    ::SetLastError(marked.listing_error);
    return FALSE;
  }
  const BOOL more = real_os.FindNextFileW(listing, entry);
  if (more) mark_listed(entry);
  return more;
}

// An installation folder with its release and, as entries to move, a loose
// file and a loose folder with a file three levels down; the user data
// beside it.
class MoveToRecycleBin : public ::testing::Test {
 protected:
  MoveToRecycleBin() {
    shell = scripted_shell{};
    marked = marked_entries{};
    os.SHFileOperationW = fake_shell;
    os.CreateFileW = marked_open;
    os.CloseHandle = marked_close;
    os.GetFileInformationByHandle = marked_information;
    os.GetFinalPathNameByHandleW = marked_final_path;
    os.GetFileAttributesW = marked_attributes;
    os.FindFirstFileW = marked_first;
    os.FindNextFileW = marked_next;
    make_folder(install);
    make_folder(user_data);
    copy_release_into(install);
    make_entries();
  }
  void make_entries() const {
    write_file(install + L"\\init.lua", "print('ola')\n");
    make_folder(install + L"\\modules");
    make_folder(install + L"\\modules\\game");
    make_folder(install + L"\\modules\\game\\deep");
    write_file(install + L"\\modules\\game\\deep\\x.otmod");
  }
  repair_item file_item() const { return {install + L"\\init.lua", false, false}; }
  repair_item folder_item() const { return {install + L"\\modules", true, false}; }

  // The guard of a report on these folders, made now.
  move_guard guard_for(const std::wstring& install_dir, const std::wstring& user_data_dir) const {
    inspection found;
    found.install_dir = install_dir;
    found.user_data_dir = user_data_dir;
    return move_guard(found, identify_checked_folders(found));
  }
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
    ASSERT_EQ(shell.calls.size(), 1u);
    const SHFILEOPSTRUCTW& call = shell.calls[0];
    EXPECT_EQ(call.wFunc, UINT{FO_DELETE});
    EXPECT_EQ(call.fFlags, FILEOP_FLAGS(FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING |
                                        FOF_NOERRORUI | FOF_SILENT));
    EXPECT_EQ(call.hwnd, nullptr);
    EXPECT_EQ(call.pTo, nullptr);
    EXPECT_EQ(shell.from[0], item.path) << "one path, ended by two nulls";
  }
}

TEST_F(MoveToRecycleBin, GivesTheShellThePlainFormOfAVerbatimOrDevicePath) {
  for (const wchar_t* prefix : {L"\\\\?\\", L"\\\\.\\"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(prefix)));
    write_file(file_item().path);
    shell.from.clear();
    const std::wstring folder = prefix + install;
    const move_result result =
        move_to_recycle_bin({folder + L"\\init.lua", false, false}, guard_for(folder, user_data));
    EXPECT_EQ(result.outcome, move_outcome::moved);
    ASSERT_EQ(shell.from.size(), 1u);
    EXPECT_EQ(shell.from[0], install + L"\\init.lua");
  }
}

TEST_F(MoveToRecycleBin, TrustsOnlyTheEntrysPlaceAfterTheShellsAnswer) {
  struct row {
    int code;
    bool aborted;
    bool takes_entry;
    move_outcome outcome;
    DWORD code_reported;
    const wchar_t* says;
  };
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
    write_file(file_item().path);
    shell.code = r.code;
    shell.aborted = r.aborted;
    shell.takes_entry = r.takes_entry;
    const move_result result = move(file_item());
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code_reported);
    const std::wstring line = move_result_line(file_item(), result);
    EXPECT_EQ(line.rfind(L"  - " + file_item().path + L": ", 0), 0u)
        << ::testing::PrintToString(line);
    EXPECT_NE(line.find(r.says), std::wstring::npos) << ::testing::PrintToString(line);
  }
}

TEST_F(MoveToRecycleBin, LeavesAnEntryThatChangedHoldsALinkOrCannotBeSeenWhole) {
  struct row {
    const char* case_name;
    void (*change)(const std::wstring& install);
    bool folder;
    move_outcome outcome;
    DWORD code;
  };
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
         marked.final_path_of = i + L"\\init.lua";
         marked.final_path = L"\\\\?\\C:\\outro\\init.lua";
       },
       false, move_outcome::elsewhere, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    remove_tree(file_item().path);
    remove_tree(folder_item().path);
    make_entries();
    const move_guard guard = guard_for(install, user_data);
    marked = marked_entries{};
    shell.calls.clear();
    r.change(install);
    const move_result result = move_to_recycle_bin(r.folder ? folder_item() : file_item(), guard);
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code);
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
  ASSERT_TRUE(::CreateHardLinkW((install + L"\\dxgi.dll").c_str(),
                                (install + L"\\libEGL.dll").c_str(), nullptr));
  ASSERT_TRUE(::CreateHardLinkW((install + L"\\launcher.dll").c_str(),
                                (install + L"\\Vornaxel RPG.exe").c_str(), nullptr));
  struct row {
    const char* case_name;
    std::wstring user_data_dir;
    repair_item item;
    move_outcome outcome;
    const wchar_t* says;
  };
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
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    const move_result result = move_to_recycle_bin(r.item, guard_for(install, r.user_data_dir));
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_TRUE(shell.calls.empty()) << "the shell was called";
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
  const std::wstring deep = install + L'\\' + std::wstring(250, L'x') + L".lua";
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
      {install + L"\\velho. \\x.dll", move_outcome::trimmed_name, L"termina com ponto ou espaço"},
      // The shell takes MAX_PATH at most; beyond it Wine's shell crashes.
      {deep, move_outcome::too_long,
       L"o caminho tem mais de 259 caracteres, mais do que a Lixeira aceita. Para apagá-lo, "
       L"abra o Prompt de Comando e digite, com as aspas, del \"\\\\?\\" +
           deep + L"\""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.path));
    const repair_item item{r.path, false, false};
    const move_result result = move(item);
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_NE(move_result_line(item, result).find(r.says), std::wstring::npos)
        << ::testing::PrintToString(move_result_line(item, result));
  }
  EXPECT_EQ(read_file(install + L"\\init.lua"), "print('ola')\n");
}

}  // namespace
