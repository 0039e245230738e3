#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "diagnostic/diagnosis/usage_text.h"
#include "diagnostic/report/inspection.h"
#include "diagnostic/report/report_text.h"
#include "syscall_override.h"
#include "tests/support/fixture_files.h"
#include "verify/protected_files.h"

namespace {

// The report's lines, without their CRLF.
std::vector<std::wstring> lines_of(const std::wstring& text) {
  // A line counts only once its CRLF is found, so text after the last CRLF is left out.
  // "a\r\n\r\nb" gives "a" and an empty line, but no "b"; a report whose last line lacks its CRLF
  // would fail the checks for that line.
  std::vector<std::wstring> lines;
  for (std::size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos;
       start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Compares the whole line, so extra words before or after the expected text make it fail, unlike a
// search in the full report.
bool has_line(const std::wstring& text, const std::wstring& line) {
  for (const std::wstring& l : lines_of(text))
    if (l == line) return true;
  return false;
}

// The lines appear in the report one after another.
bool has_lines(const std::wstring& text, const std::vector<std::wstring>& block) {
  // The block must match without gaps. This lets a case prove that something is absent: if two
  // expected lines are neighbours, nothing was printed between them.
  const std::vector<std::wstring> lines = lines_of(text);
  return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

// Kept at namespace scope because the replacement below is a plain function pointer and can't
// capture a path. A test sets it before installing the function.
std::wstring denied_path;
DWORD WINAPI denied_attributes(LPCWSTR path) {
  // Compares the text exactly, case included, so denied_path must be spelled just as the
  // inspection builds it: folder, one backslash, file name. Other paths go to the real call, so
  // only one file is affected.
  if (path != denied_path) return real_os.GetFileAttributesW(path);
  ::SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_FILE_ATTRIBUTES;
}
// The value has its top bit set, which makes it a failing NTSTATUS, and the report is expected to
// print it back as 0xC0000001.
NTSTATUS WINAPI failing_hash_data(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) {
  return static_cast<NTSTATUS>(0xC0000001L);
}
// E_ACCESSDENIED is 0x80070005, the HRESULT the report must show.
HRESULT WINAPI no_app_data(HWND, int, HANDLE, DWORD, LPWSTR) { return E_ACCESSDENIED; }
// Zero is how GetModuleFileNameW reports failure; the reason goes through the last error.
DWORD WINAPI no_module_path(HMODULE, LPWSTR, DWORD) {
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return 0;
}

// Gives each test its own folders with a complete copy of the release, so a test only has to add
// the one thing that should be reported.
class Diagnosis : public ::testing::Test {
 protected:
  // The body runs after the members are initialised, so both paths are already known here. The
  // install folder must exist before the release is copied into it.
  Diagnosis() {
    make_folder(install);
    make_folder(user_data);
    copy_release_into(install);
  }
  // Runs a new inspection on each call, so files written and os entries replaced up to then are
  // taken into account.
  inspection inspect_here() const { return inspect({install, user_data}); }

  // The declaration order matters: install and user_data are built from root, so root comes first.
  // Destruction runs the other way, with restore going first and root last, after the members that
  // depend on it.
  const temp_folder root;
  const std::wstring install = root / L"Vornaxel RPG", user_data = root / L"dados";
  const os_override restore;
};

TEST_F(Diagnosis, NamesWhyAFileCannotBeReadWithTheSystemsError) {
  // Held open for writing by another program: the digest shares reading only.
  const HANDLE writer =
      ::CreateFileW((install + L"\\LICENSE").c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  // Without the open handle the sharing violation expected below couldn't occur, so the test stops
  // here if opening failed.
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  denied_path = install + L"\\Vornaxel.ico";
  os.GetFileAttributesW = denied_attributes;
  // The handle must stay open during the inspection. It is closed straight afterwards, ahead of
  // the assertions, because a failing ASSERT leaves the function and would skip a later
  // CloseHandle.
  const inspection result = inspect_here();
  ::CloseHandle(writer);

  const std::vector<recorded_finding>& found = result.step(check_step::protected_files).findings;
  // Fatal, because the indexing below needs both elements. The order is fixed too: the icon's
  // finding is expected before that of LICENSE.
  ASSERT_EQ(found.size(), 2u);
  // A failed attribute query is recorded as missing even when the file is there; the error code is
  // what tells access denied from a file that doesn't exist.
  EXPECT_EQ(found[0].what, problem::missing);
  EXPECT_EQ(found[0].error, DWORD{ERROR_ACCESS_DENIED});
  EXPECT_EQ(found[1].what, problem::unreadable);
  EXPECT_EQ(found[1].error, DWORD{ERROR_SHARING_VIOLATION});

  const std::wstring text = report_text(result);
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test. With no such line it returns an empty string, so the searches below fail and print the
  // whole report.
  const auto line_starting = [&](const std::wstring& start) {
    for (const std::wstring& l : lines_of(text))
      if (l.rfind(start, 0) == 0) return l;
    return std::wstring();
  };
  const std::wstring unqueried =
      line_starting(L"  - " + install + L"\\Vornaxel.ico: não pode ser consultado (");
  const std::wstring locked =
      line_starting(L"  - " + install + L"\\LICENSE: não pode ser aberto ou lido (");
  // 5 is ERROR_ACCESS_DENIED and 32 is ERROR_SHARING_VIOLATION. Only the end of the parenthesis is
  // compared; what stands before the number is left open. The closing parenthesis keeps "erro 5"
  // from matching a longer number such as 50.
  EXPECT_NE(unqueried.find(L"erro 5)"), std::wstring::npos) << text;
  EXPECT_NE(locked.find(L"erro 32)"), std::wstring::npos) << text;
  // The two files fail for different reasons, yet share one piece of advice that covers both:
  // close the programs, and check the user's access.
  EXPECT_TRUE(
      has_line(text,
               L"  O que fazer: Feche os programas que estejam usando estes arquivos, "
               L"verifique se este usuário do Windows pode abri-los e rode o diagnóstico de "
               L"novo. Se continuar, reinstale o cliente oficial do Vornaxel."))
      << text;
  EXPECT_TRUE(has_line(text, L"Resultado: o launcher recusaria esta instalação (2 problemas)."))
      << text;
}

TEST_F(Diagnosis, NamesTheStatusOfAFailedCngCallOrFolderQuery) {
  os.BCryptHashData = failing_hash_data;
  inspection result = inspect_here();
  // Nine is the whole set of protected files, as in nine_absent below: when hashing fails, each
  // one is recorded as a finding instead of the check stopping at the first.
  EXPECT_EQ(result.step(check_step::protected_files).findings.size(), 9u);
  EXPECT_NE(
      report_text(result).find(
          install + L"\\data.zip: não pode ser aberto ou lido (erro do CNG, NTSTATUS 0xC0000001)"),
      std::wstring::npos);

  // Puts the real calls back before the second half. With hashing still failing, its nine findings
  // would be added and the total below would be 10 problems, not 1.
  os = real_os;
  os.SHGetFolderPathW = no_app_data;
  result = inspect({install, L""});
  ASSERT_EQ(result.step(check_step::user_data).findings.size(), 1u);
  const std::wstring text = report_text(result);
  EXPECT_NE(text.find(L"(AppData) deste usuário ("), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"HRESULT 0x80070005)"), std::wstring::npos) << text;
  // Also covers the singular "1 problema"; the other totals in these tests use the plural.
  EXPECT_TRUE(has_line(text, L"Resultado: o launcher recusaria esta instalação (1 problema)."))
      << text;
}

// Steps 2 and 4 need the installation folder and are reported as not checked, while step 5 still
// runs and finds bot.lua. The total of 2 is that script plus the failure to get the program's
// path; unchecked steps add nothing.
TEST_F(Diagnosis, WithoutItsOwnPathItStillChecksTheUserData) {
  os.GetModuleFileNameW = no_module_path;
  write_file(user_data + L"\\bot.lua");
  const inspection result = inspect({L"", user_data});
  const std::wstring text = report_text(result);
  for (const wchar_t* line :
       {L"Pasta da instalação: (não encontrada)", L"[2/5] Arquivos do cliente: não verificado.",
        L"[4/5] DLLs na pasta da instalação: não verificado.",
        L"[5/5] Dados do usuário: 1 problema",
        L"Resultado: o launcher recusaria esta instalação (2 problemas)."})
    EXPECT_TRUE(has_line(text, line))
        << "missing line " << ::testing::PrintToString(std::wstring(line)) << "\n"
        << ::testing::PrintToString(text);
  // Uses at, so an empty list throws and fails the test rather than reading past the end.
  EXPECT_EQ(result.step(check_step::install_folder).findings.at(0).what, problem::no_module_path);
}

// The script and the folder share one line of advice, listed by name without their path, while the
// DLL gets a line of its own. Reinstalling is ruled out in both because the uninstaller removes
// only what it installed.
TEST_F(Diagnosis, TheAdviceNamesTheEntriesToDelete) {
  write_file(install + L"\\init.lua");
  make_folder(install + L"\\mods");
  write_file(install + L"\\dxgi.dll");
  const std::wstring text = report_text(inspect_here());
  EXPECT_TRUE(
      has_line(text,
               L"  O que fazer: Apague da pasta da instalação: init.lua, mods. Reinstalar não "
               L"resolve: o desinstalador só remove o que instalou."))
      << ::testing::PrintToString(text);
  EXPECT_TRUE(has_line(text,
                       L"  O que fazer: Apague da pasta da instalação: dxgi.dll. Reinstalar não "
                       L"resolve: o desinstalador só remove o que instalou."));
}

TEST_F(Diagnosis, CountsTheEntriesInsideEachFolderOfTheUserData) {
  // Parents are listed before their children, so each folder is created inside one that already
  // exists.
  for (const wchar_t* folder :
       {L"cache", L"cache\\mapas", L"cache\\mapas\\velhos", L"logs", L"vazia"})
    make_folder(user_data + L'\\' + folder);
  for (const wchar_t* file : {L"config.otml", L"cache\\a", L"cache\\mapas\\b", L"cache\\mapas\\c",
                              L"cache\\mapas\\velhos\\d", L"logs\\e"})
    write_file(user_data + L'\\' + file);
  const inspection result = inspect_here();
  // Only folders directly under the user data get a key, and each count covers all depths, folders
  // included. For cache that is mapas, velhos, a, b, c and d, so 6. config.otml lies outside any
  // subfolder and is counted under no key, while the empty folder keeps its key with 0. Comparing
  // whole maps also rejects extra keys, such as one for cache\mapas.
  EXPECT_EQ(result.subfolder_entries, (std::map<std::wstring, std::uint32_t>{
                                          {user_data + L"\\cache", 6},
                                          {user_data + L"\\logs", 1},
                                          {user_data + L"\\vazia", 0},
                                      }));
}

// Reports made up of findings as the checks would record them.
const std::wstring game = L"D:\\Jogos\\Vornaxel RPG", data = L"C:\\dados";

// Sets only these three fields. A case that needs attributes or entry_count assigns them on the
// returned value before passing it to add.
recorded_finding found(problem what, const std::wstring& entry, DWORD error = 0) {
  recorded_finding f;
  f.what = what;
  f.entry = entry;
  f.error = error;
  return f;
}

// Uses the enumerator's value as the index into steps, so the two must keep the same order. The
// finding is copied in; changing f afterwards has no effect on the result.
void add(inspection& result, check_step step, const recorded_finding& f) {
  result.steps[static_cast<std::size_t>(step)].findings.push_back(f);
}

// Takes the files from the real table, so the count and order follow it. Changing the table also
// affects the expected "9 problemas" and the first file named in the cases below. The error code
// matters: only a file reported as not found counts as absent for the folder note.
void nine_absent(inspection& result) {
  for (const protected_file& file : protected_files)
    add(result, check_step::protected_files,
        found(problem::missing, game + L'\\' + file.name, ERROR_FILE_NOT_FOUND));
}

// Adjacent literals are joined, so this holds two report lines; the comma after "está nela." is
// what separates them.
const wchar_t* const not_an_installation[] = {
    L"Esta pasta não parece ser uma instalação do Vornaxel RPG: nenhum dos arquivos do cliente "
    L"está nela.",
    L"Para verificar uma instalação, copie este programa para a pasta do jogo e rode-o lá, ou dê "
    L"a pasta do jogo como argumento: \"Vornaxel RPG - Diagnostico.com\" \"D:\\Jogos\\Vornaxel "
    L"RPG\".",
};

// The unit tests' build names its release "1.4.2 \"verão\"" and restores
// from https://downloads.vornaxel.test/cliente/{sha256}.
const wchar_t* const release_lines_of_this_build[] = {
    L"Servidor dos arquivos do cliente: downloads.vornaxel.test",
    L"Versão do cliente: 1.4.2 \"verão\"",
};

TEST(ReportText, HeadNamesTheFoldersTheServerAndTheRelease) {
  inspection result;
  result.install_dir = game;
  result.user_data_dir = data;
  const std::vector<std::wstring> head = lines_of(report_text(result));
  // Stops the test before begin() + 6 could go past the end of a shorter report.
  ASSERT_GE(head.size(), 6u);
  // The sixth, empty line is part of the check: it closes the head before the notes or steps
  // begin.
  EXPECT_EQ(std::vector<std::wstring>(head.begin(), head.begin() + 6),
            (std::vector<std::wstring>{
                L"Diagnóstico da instalação do Vornaxel RPG", L"Pasta da instalação: " + game,
                L"Pasta de dados do usuário: " + data, release_lines_of_this_build[0],
                release_lines_of_this_build[1], L""}));
}

TEST(UsageText, NamesTheServerAndTheReleaseBeforeTheExitCodes) {
  const std::vector<std::wstring> usage = lines_of(usage_text(L"Argumento desconhecido: --x"));
  const auto server = std::find(usage.begin(), usage.end(), release_lines_of_this_build[0]);
  ASSERT_NE(server, usage.end()) << ::testing::PrintToString(usage);
  // Keeps server[1] and server[2] inside the list.
  ASSERT_LT(server + 2, usage.end());
  EXPECT_EQ(server[1], release_lines_of_this_build[1]);
  // Compares only the start of the line, so the list of exit codes can change without touching
  // this test.
  EXPECT_EQ(server[2].rfind(L"Código de saída: ", 0), 0u) << ::testing::PrintToString(server[2]);
}

TEST(ReportText, SaysWhatFitsTheFindings) {
  // Last line of the head. Cases that start their block with it pin down what comes right after:
  // either the note about the wrong folder or, with no gap, step 1.
  const std::wstring header_end = release_lines_of_this_build[1];
  const std::wstring bound_line =
      L"  - " + data +
      L": tem 20.000 entradas ou mais, contando as de todas as subpastas, e o launcher só aceita "
      L"menos de 20.000";
  struct row {
    const char* name;
    // A plain function pointer, so the lambdas can't capture locals; they work with game, data and
    // the helpers at namespace scope.
    void (*change)(inspection&);
    std::vector<std::wstring> lines;  // one after another in the report
  };
  const row rows[] = {
      {"no user-data folder",
       [](inspection& r) { r.user_data_exists = false; },
       {L"[5/5] Dados do usuário: a pasta não existe; não há nada a verificar.", L"",
        L"Resultado: o launcher iniciaria o cliente."}},
      {"an empty user-data folder",
       [](inspection&) {},
       {L"[5/5] Dados do usuário: nenhum problema.", L"",
        L"Resultado: o launcher iniciaria o cliente."}},
      {"none of the release files in the folder",
       nine_absent,
       {header_end, L"", not_an_installation[0], not_an_installation[1], L"",
        L"[1/5] Pasta da instalação: nenhum problema.", L"",
        L"[2/5] Arquivos do cliente: 9 problemas",
        L"  - " + game + L"\\d3dcompiler_47.dll: não existe"}},
      {"one of the release files in the folder",
       [](inspection& r) {
         // Removes one of the nine findings, so one release file is present. That is enough for
         // the note to disappear, which the block shows by having step 1 directly after the head.
         nine_absent(r);
         r.steps[1].findings.pop_back();
       },
       {header_end, L"", L"[1/5] Pasta da instalação: nenhum problema."}},
      {"none of the release files can be queried",
       [](inspection& r) {
         nine_absent(r);
         // All nine are still recorded as missing, but access denied doesn't show that they are
         // absent, so the report must not claim that this is no installation.
         for (recorded_finding& f : r.steps[1].findings) f.error = ERROR_ACCESS_DENIED;
       },
       {header_end, L"", L"[1/5] Pasta da instalação: nenhum problema."}},
      {"the installation folder is a link",
       [](inspection& r) {
         add(r, check_step::install_folder, found(problem::reparse_point, game));
       },
       {L"  O que fazer: Instale o cliente numa pasta comum, que não seja um link nem uma junção, "
        L"ou "
        L"reinstale o cliente oficial do Vornaxel."}},
      {"the installation folder cannot be queried",
       [](inspection& r) {
         // The same kind of problem as an absent folder, with an error that points to access, so
         // the advice is to check the folder rather than reinstall.
         add(r, check_step::install_folder, found(problem::missing, game, ERROR_ACCESS_DENIED));
       },
       {L"  O que fazer: Verifique se a pasta da instalação existe e se este usuário do Windows "
        L"pode abri-la, e rode o diagnóstico de novo."}},
      {"the program's own path cannot be read",
       [](inspection& r) {
         r.install_dir.clear();
         add(r, check_step::install_folder, found(problem::no_module_path, L""));
       },
       {L"  O que fazer: Rode o diagnóstico de novo; se continuar, reinstale o cliente oficial do "
        L"Vornaxel numa pasta de caminho mais curto."}},
      {"a changed file",
       [](inspection& r) {
         add(r, check_step::protected_files, found(problem::digest_differs, game + L"\\data.zip"));
       },
       {L"  O que fazer: Reinstale o cliente oficial do Vornaxel."}},
      {"a changed file, with a repair that downloads it again",
       [](inspection& r) {
         add(r, check_step::protected_files, found(problem::digest_differs, game + L"\\data.zip"));
         // The finding is the same as in the case above; this flag alone changes the advice from
         // reinstalling to the repair download.
         r.restore_offered = true;
       },
       {L"  O que fazer: O diagnóstico pode baixar de novo, do servidor do jogo, os arquivos que "
        L"faltam ou foram alterados: responda S quando ele perguntar, ou rode-o com --reparar. Se "
        L"não der certo, reinstale o cliente oficial do Vornaxel."}},
      {"a file another program holds",
       [](inspection& r) {
         // With only a sharing violation, the advice leaves out the sentence about the user's
         // access that the first Diagnosis test gets when both errors occur.
         add(r, check_step::protected_files,
             found(problem::unreadable, game + L"\\data.zip", ERROR_SHARING_VIOLATION));
       },
       {L"  O que fazer: Feche os programas que estejam usando estes arquivos e rode o diagnóstico "
        L"de novo. Se continuar, reinstale o cliente oficial do Vornaxel."}},
      {"a file that cannot be queried and a missing one",
       [](inspection& r) {
         // Each cause adds its own sentence to a single line: access first, then reinstalling for
         // the file that is really gone.
         add(r, check_step::protected_files,
             found(problem::missing, game + L"\\data.zip", ERROR_ACCESS_DENIED));
         add(r, check_step::protected_files,
             found(problem::missing, game + L"\\LICENSE", ERROR_FILE_NOT_FOUND));
       },
       {L"  O que fazer: Verifique se este usuário do Windows pode abrir estes arquivos e rode o "
        L"diagnóstico de novo. Reinstale o cliente oficial do Vornaxel."}},
      {"names that only match *.dll beside DLLs",
       [](inspection& r) {
         // Names ending in .dll in either case are called DLLs; dxgi.dll_ and d3d9.dllold are
         // described as names that match the pattern. Those renamed files also bring in the
         // closing sentence about renaming, which the advice for dxgi.dll alone or for a folder
         // doesn't have.
         for (const wchar_t* name : {L"dxgi.dll", L"dxgi.dll_", L"D3D9.DLL", L"d3d9.dllold"})
           add(r, check_step::modules, found(problem::foreign_dll, game + L'\\' + name));
       },
       {L"[4/5] DLLs na pasta da instalação: 4 problemas",
        L"  - " + game + L"\\dxgi.dll: DLL que não faz parte do cliente",
        L"  - " + game +
            L"\\dxgi.dll_: nome que combina com *.dll, o que o launcher não aceita ao lado do "
            L"cliente",
        L"  - " + game + L"\\D3D9.DLL: DLL que não faz parte do cliente",
        L"  - " + game +
            L"\\d3d9.dllold: nome que combina com *.dll, o que o launcher não aceita ao lado do "
            L"cliente",
        L"  O que fazer: Apague da pasta da instalação: dxgi.dll, dxgi.dll_, D3D9.DLL, "
        L"d3d9.dllold. "
        L"Reinstalar não resolve: o desinstalador só remove o que instalou. Renomear a DLL de um "
        L"overlay assim (dxgi.dll_, d3d9.dllold) não a desativa para o launcher: o nome ainda "
        L"combina com *.dll."}},
      {"a folder named like a DLL",
       [](inspection& r) {
         recorded_finding folder = found(problem::foreign_dll, game + L"\\plugins.dll");
         // A second attribute is set as well, so the folder must be recognised by testing the
         // directory bit, not by comparing the whole value.
         folder.attributes = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
         add(r, check_step::modules, folder);
       },
       {L"  - " + game +
            L"\\plugins.dll: pasta com nome que combina com *.dll, o que o launcher não aceita ao "
            L"lado do cliente",
        L"  O que fazer: Apague da pasta da instalação: plugins.dll. Reinstalar não resolve: o "
        L"desinstalador só remove o que instalou."}},
      {"the entry bound, and a script",
       [](inspection& r) {
         // Only the three largest subfolders are named: cache with 12,345, then b and logs. These
         // two tie at 4,000 and appear in name order, although logs is written first here. telas
         // comes fourth and is left out.
         r.subfolder_entries = {{data + L"\\cache", 12345},
                                {data + L"\\logs", 4000},
                                {data + L"\\b", 4000},
                                {data + L"\\telas", 1000},
                                {data + L"\\vazia", 0}};
         add(r, check_step::user_data,
             found(problem::forbidden_file_type, data + L"\\scripts\\bot.lua"));
         // The finding carries the entry where the count stopped, but the expected line names the
         // user-data folder, since the bound applies to the whole tree. The problems keep the
         // order in which they were recorded, while the advice about the bound comes before that
         // about the script.
         recorded_finding bound = found(problem::too_many_entries, data + L"\\cache\\x\\f.tmp");
         bound.entry_count = 20000;
         add(r, check_step::user_data, bound);
       },
       {L"[5/5] Dados do usuário: 2 problemas",
        L"  - " + data +
            L"\\scripts\\bot.lua: arquivo de um tipo que os dados do usuário não podem ter (.lua)",
        bound_line,
        L"  O que fazer: Apague arquivos antigos até a pasta ter menos de 20.000 entradas. As "
        L"subpastas com mais entradas, contadas até onde a verificação chegou: \"cache\" (12.345 "
        L"entradas), \"b\" (4.000 entradas) e \"logs\" (4.000 entradas). Apague os itens indicados "
        L"acima. Reinstalar o cliente nunca limpa a pasta de dados do usuário."}},
      {"the entry bound with every entry in the folder itself",
       [](inspection& r) {
         // A subfolder with 0 entries isn't worth naming, so the list gives way to the sentence
         // saying that the entries lie in the folder itself.
         r.subfolder_entries = {{data + L"\\vazia", 0}};
         add(r, check_step::user_data, found(problem::too_many_entries, data + L"\\f.tmp"));
       },
       {bound_line,
        L"  O que fazer: Apague arquivos antigos até a pasta ter menos de 20.000 entradas. Todas "
        L"as entradas contadas estão na própria pasta, fora de subpastas. Reinstalar o cliente "
        L"nunca limpa a pasta de dados do usuário."}},
      {"no application-data folder, and a folder gone during the walk",
       [](inspection& r) {
         add(r, check_step::user_data, found(problem::no_user_data_folder, L""));
         add(r, check_step::user_data,
             found(problem::missing, data + L"\\cache", ERROR_PATH_NOT_FOUND));
       },
       {L"  O que fazer: Verifique o perfil deste usuário do Windows. Feche os programas que "
        L"estejam mexendo nesta pasta e rode o diagnóstico de novo."}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Starts each case from a new result with all steps examined, the user-data folder present and
    // no findings. The change must come after these defaults, because some cases undo one of them,
    // such as user_data_exists or install_dir.
    inspection result;
    result.install_dir = game;
    result.user_data_dir = data;
    result.user_data_exists = true;
    for (inspection::step_findings& step : result.steps) step.examined = true;
    r.change(result);
    const std::wstring text = report_text(result);
    EXPECT_TRUE(has_lines(text, r.lines)) << ::testing::PrintToString(text);
    // What to do is always whole sentences.
    for (const std::wstring& line : lines_of(text))
      if (line.rfind(L"  O que fazer: ", 0) == 0) {
        // 15 is the length of "  O que fazer: ", with its two leading spaces and the one after the
        // colon.
        const std::wstring advice = line.substr(15);
        // The range covers unaccented capitals only, so advice starting with a letter such as "É"
        // would fail here.
        EXPECT_TRUE(advice[0] >= L'A' && advice[0] <= L'Z' && advice.back() == L'.') << line;
        // Looks at what follows each full stop and space, to catch sentences joined in lower case.
        // Dots inside "20.000" or "dxgi.dll" have no space after them and are passed over.
        for (std::size_t at = advice.find(L". "); at != std::wstring::npos;
             at = advice.find(L". ", at + 1))
          EXPECT_FALSE(advice[at + 2] >= L'a' && advice[at + 2] <= L'z') << line;
      }
  }
}

}  // namespace
