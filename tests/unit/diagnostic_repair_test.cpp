#include <gtest/gtest.h>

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

// Attribute queries and listings as the system gives them, but for the
// paths and names a test marks.
struct marked_entries {
  std::set<std::wstring> links;         // read as reparse points
  std::set<std::wstring> links_listed;  // names listed as reparse points
  std::wstring failing_query;           // attribute query fails with query_error
  DWORD query_error = 0;
  std::size_t fail_query_from = 1;  // ... from its nth query on
  std::size_t queries = 0;
  std::wstring link_from_second_query;  // reads as a link from its second query on
  DWORD listing_error = 0;              // FindNextFileW fails with this, when set
} marked;

DWORD WINAPI marked_attributes(LPCWSTR path) {
  const std::wstring p = path;
  if (p == marked.failing_query && ++marked.queries >= marked.fail_query_from) {
    ::SetLastError(marked.query_error);
    return INVALID_FILE_ATTRIBUTES;
  }
  const DWORD attributes = real_os.GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return attributes;
  if (marked.links.count(p) || (p == marked.link_from_second_query && ++marked.queries >= 2))
    return attributes | FILE_ATTRIBUTE_REPARSE_POINT;
  return attributes;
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

class MoveToRecycleBin : public ::testing::Test {
 protected:
  MoveToRecycleBin() {
    shell = scripted_shell{};
    marked = marked_entries{};
    os.SHFileOperationW = fake_shell;
    os.GetFileAttributesW = marked_attributes;
    os.FindFirstFileW = marked_first;
    os.FindNextFileW = marked_next;
    make_entries();
  }
  // A loose file, and a loose folder with a file three levels down.
  void make_entries() const {
    write_file(root / L"init.lua", "print('ola')\n");
    make_folder(root / L"modules");
    make_folder(root / L"modules\\game");
    make_folder(root / L"modules\\game\\deep");
    write_file(root / L"modules\\game\\deep\\x.otmod");
  }
  repair_item file_item() const { return {root / L"init.lua", false}; }
  repair_item folder_item() const { return {root / L"modules", true}; }

  const temp_folder root;
  const os_override restore;
};

TEST_F(MoveToRecycleBin, HandsTheShellOneFullPathToRecycleWithTheWarningBeforeAnyDeletion) {
  for (const repair_item& item : {file_item(), folder_item()}) {
    SCOPED_TRACE(::testing::PrintToString(item.path));
    shell.calls.clear();
    shell.from.clear();
    const move_result result = move_to_recycle_bin(item);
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
    write_file(root / L"init.lua");
    shell.code = r.code;
    shell.aborted = r.aborted;
    shell.takes_entry = r.takes_entry;
    const move_result result = move_to_recycle_bin(file_item());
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
    void (*change)(const temp_folder&);
    bool folder;
    move_outcome outcome;
    DWORD code;
  };
  const row rows[] = {
      {"removed since the report", [](const temp_folder& t) { remove_tree(t / L"init.lua"); },
       false, move_outcome::changed, 0},
      {"a file that became a folder",
       [](const temp_folder& t) {
         remove_tree(t / L"init.lua");
         make_folder(t / L"init.lua");
       },
       false, move_outcome::changed, 0},
      {"a folder that became a file",
       [](const temp_folder& t) {
         remove_tree(t / L"modules");
         write_file(t / L"modules");
       },
       true, move_outcome::changed, 0},
      {"a file that became a link",
       [](const temp_folder& t) { marked.links.insert(t / L"init.lua"); }, false,
       move_outcome::changed, 0},
      {"a folder that became a link while it was listed",
       [](const temp_folder& t) { marked.link_from_second_query = t / L"modules"; }, true,
       move_outcome::changed, 0},
      {"a folder with a link two levels down",
       [](const temp_folder&) { marked.links_listed.insert(L"deep"); }, true,
       move_outcome::holds_link, 0},
      {"a folder whose listing fails",
       [](const temp_folder&) { marked.listing_error = ERROR_GEN_FAILURE; }, true,
       move_outcome::unlisted, ERROR_GEN_FAILURE},
      {"a folder whose listing is denied",
       [](const temp_folder&) { marked.listing_error = ERROR_ACCESS_DENIED; }, true,
       move_outcome::access_denied, ERROR_ACCESS_DENIED},
      {"attributes denied",
       [](const temp_folder& t) {
         marked.failing_query = t / L"init.lua";
         marked.query_error = ERROR_ACCESS_DENIED;
       },
       false, move_outcome::access_denied, ERROR_ACCESS_DENIED},
      {"attributes unreadable",
       [](const temp_folder& t) {
         marked.failing_query = t / L"init.lua";
         marked.query_error = ERROR_GEN_FAILURE;
       },
       false, move_outcome::unqueried, ERROR_GEN_FAILURE},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    remove_tree(root / L"init.lua");
    remove_tree(root / L"modules");
    make_entries();
    marked = marked_entries{};
    shell.calls.clear();
    r.change(root);
    const move_result result = move_to_recycle_bin(r.folder ? folder_item() : file_item());
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code);
    EXPECT_TRUE(shell.calls.empty()) << "the shell was called";
  }

  SCOPED_TRACE("its place unreadable after the shell's call");
  write_file(root / L"init.lua");
  marked = marked_entries{};
  marked.failing_query = root / L"init.lua";
  marked.query_error = ERROR_GEN_FAILURE;
  marked.fail_query_from = 2;
  const move_result result = move_to_recycle_bin(file_item());
  EXPECT_EQ(result.outcome, move_outcome::not_verified);
  EXPECT_EQ(result.code, DWORD{ERROR_GEN_FAILURE});
  EXPECT_NE(move_result_line(file_item(), result)
                .find(L"o diagnóstico não conseguiu ver se ele ainda está no seu lugar (erro 31). "
                      L"Procure-o no seu lugar e na Lixeira."),
            std::wstring::npos);
}

TEST_F(MoveToRecycleBin, NeverHandsOverAPathTheShellCouldReadAsOtherEntries) {
  // Wine lists Unix names with wildcard characters as they are; the shell
  // would take each for a pattern.
  for (const std::wstring& path :
       {root / L"*.lua", root / L"q?.lua", std::wstring(L"\\\\?\\") + (root / L"init.lua"),
        std::wstring(L"init.lua"), std::wstring(L"C:init.lua"),
        std::wstring(L"\\\\.\\") + (root / L"init.lua")}) {
    SCOPED_TRACE(::testing::PrintToString(path));
    const move_result result = move_to_recycle_bin({path, false});
    EXPECT_EQ(result.outcome, move_outcome::unsafe_path);
    EXPECT_TRUE(shell.calls.empty());
    EXPECT_NE(move_result_line({path, false}, result).find(L"(ele tem * ou ?, ou não é completo)"),
              std::wstring::npos);
  }
  EXPECT_EQ(read_file(root / L"init.lua"), "print('ola')\n");
}

}  // namespace
