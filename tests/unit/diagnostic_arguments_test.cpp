#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "diagnostic/diagnosis/arguments.h"
#include "diagnostic/report/inspection.h"
#include "syscall_override.h"
#include "tests/support/finding_log.h"
#include "tests/support/fixture_files.h"

namespace {

std::wstring command_line;
LPWSTR WINAPI fake_command_line() { return command_line.data(); }

// What the system answers about the folders given, where a row says so;
// the real system otherwise. Every attribute query is kept.
struct system_answer {
  std::wstring full_path;  // GetFullPathNameW's answer for any path
  DWORD attributes = 0;    // GetFileAttributesW's answer for any path
};
system_answer answer;
std::vector<std::wstring> attribute_queries;

DWORD WINAPI answered_full_path(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (answer.full_path.empty()) return real_os.GetFullPathNameW(path, size, buffer, file_part);
  const DWORD length = static_cast<DWORD>(answer.full_path.size());
  if (size <= length) return length + 1;
  std::copy_n(answer.full_path.c_str(), length + 1, buffer);
  return length;
}
DWORD WINAPI answered_attributes(LPCWSTR path) {
  attribute_queries.push_back(path);
  return answer.attributes ? answer.attributes : real_os.GetFileAttributesW(path);
}

// Named as the current drive sees it, "\Jogos\..." or "/Jogos/...".
std::wstring rooted(const std::wstring& path, wchar_t separator) {
  std::wstring on_drive = path.substr(2);
  std::replace(on_drive.begin(), on_drive.end(), L'\\', separator);
  return on_drive;
}

class ReadArguments : public ::testing::Test {
 protected:
  ReadArguments() {
    make_folder(folder / L"Instalação");
    make_folder(folder / L"dados");
    write_file(folder / L"arquivo.txt", "x");
    answer = system_answer{};
    os.GetCommandLineW = fake_command_line;
    os.GetFullPathNameW = answered_full_path;
    os.GetFileAttributesW = answered_attributes;
    // Relative and rooted paths are on the temporary folder's drive.
    ::GetCurrentDirectoryW(MAX_PATH, working_folder);
    ::SetCurrentDirectoryW(folder.path().c_str());
  }
  ~ReadArguments() override { ::SetCurrentDirectoryW(working_folder); }

  parsed_arguments read(const std::wstring& arguments) {
    command_line = L"\"C:\\Jogos\\Vornaxel RPG - Diagnostico.exe\" " + arguments;
    attribute_queries.clear();
    return read_arguments();
  }

  const temp_folder folder;
  const os_override restore;
  wchar_t working_folder[MAX_PATH] = {};
};

TEST_F(ReadArguments, TakesAnInstallationFolderAndADataFolderInEitherOrder) {
  const std::wstring install = folder / L"Instalação", data = folder / L"dados";
  struct row {
    std::wstring arguments;
    std::wstring install_dir;
    std::wstring user_data_dir;
    system_answer system = {};
  };
  const DWORD directory = FILE_ATTRIBUTE_DIRECTORY;
  const row rows[] = {
      {L"", L"", L""},
      {L"\"" + install + L"\"", install, L""},
      {L"\"" + install + L"\\\\\"", install, L""},  // a trailing separator is dropped
      {L"--dados " + data, L"", data},
      {L"\"" + install + L"\" --dados " + data, install, data},
      {L"--dados " + data + L" \"" + install + L"\"", install, data},
      {L"Instalação", install, L""},
      // A rooted path is a folder, whichever separator it is written with.
      // Wine reads one that begins with a slash as a Unix path, on drive Z:,
      // where the release folder is.
      {L"\"" + rooted(install, L'\\') + L"\"", install, L""},
      {L"\"" + rooted(release_dir(), L'/') + L"\"", release_dir(), L""},
      // A root keeps its separator in every form: without it, "\\?\Z:" is
      // the volume, and "Z:" the drive's current folder.
      {L"Z:\\", L"Z:\\", L""},
      {L"Z:\\\\", L"Z:\\", L""},
      {L"\\\\?\\Z:\\", L"\\\\?\\Z:\\", L""},
      {L"\\\\.\\Z:\\", L"\\\\.\\Z:\\", L""},
      {L"--dados \\\\?\\Z:\\", L"", L"\\\\?\\Z:\\"},
      {L"\"\\\\?\\" + install + L"\\\\\"", L"\\\\?\\" + install, L""},
      {L"\\\\server\\share\\", L"\\\\server\\share\\", L"", {L"\\\\server\\share\\", directory}},
      {L"\\\\server\\share\\\\",
       L"\\\\server\\share\\",
       L"",
       {L"\\\\server\\share\\\\", directory}},
      {L"\\\\server\\share", L"\\\\server\\share", L"", {L"\\\\server\\share", directory}},
      {L"\\\\server\\share\\Jogos\\\\",
       L"\\\\server\\share\\Jogos",
       L"",
       {L"\\\\server\\share\\Jogos\\\\", directory}},
      {L"\\\\?\\UNC\\server\\share\\",
       L"\\\\?\\UNC\\server\\share\\",
       L"",
       {L"\\\\?\\UNC\\server\\share\\", directory}},
      // A folder's attributes may carry more bits than the directory bit.
      {install, install, L"", {L"", directory | FILE_ATTRIBUTE_READONLY}},
      {install, install, L"", {L"", directory | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM}},
      {L"--dados " + data, L"", data, {L"", directory | FILE_ATTRIBUTE_ARCHIVE}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.arguments));
    answer = r.system;
    const parsed_arguments parsed = read(r.arguments);
    EXPECT_EQ(parsed.error, L"");
    EXPECT_EQ(parsed.request.install_dir, r.install_dir);
    EXPECT_EQ(parsed.request.user_data_dir, r.user_data_dir);
    // The folder found there is the very string the checks are given.
    std::vector<std::wstring> checked;
    for (const std::wstring& dir : {r.install_dir, r.user_data_dir})
      if (!dir.empty()) checked.push_back(dir);
    EXPECT_EQ(attribute_queries, checked);
  }
}

TEST_F(ReadArguments, ReadsRepararBesideTheFolders) {
  const std::pair<std::wstring, bool> rows[] = {
      {L"", false},
      {L"--reparar", true},
      {L"\"" + folder.path() + L"\" --reparar --dados \"" + folder.path() + L"\"", true},
  };
  for (const auto& [arguments, repair] : rows) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    const parsed_arguments parsed = read(arguments);
    EXPECT_EQ(parsed.error, L"");
    EXPECT_EQ(parsed.repair, repair);
  }
}

TEST_F(ReadArguments, RefusesAnythingElseSayingWhy) {
  const std::wstring install = L"\"" + (folder / L"Instalação") + L"\"";
  const std::wstring file = folder / L"arquivo.txt", missing = folder / L"nada";
  const std::wstring swallowed =
      L"Uma barra invertida logo antes das aspas que fecham a pasta (\\\") faz o Windows ler essas "
      L"aspas como parte da pasta e juntar a ela o resto da linha de comando.\r\n";
  const std::wstring game = L"D:\\Jogos\\Vornaxel RPG";
  const std::pair<std::wstring, std::wstring> rows[] = {
      {L"--ajuda", L"Argumento desconhecido: --ajuda"},
      {L"/?", L"Argumento desconhecido: /?"},
      {L"--DADOS " + install, L"Argumento desconhecido: --DADOS"},
      {L"--REPARAR", L"Argumento desconhecido: --REPARAR"},
      {L"--verificar", L"Argumento desconhecido: --verificar"},
      // Any other word is a folder, one dash or one slash in front or not.
      {L"-h", L"A pasta não existe: -h"},
      {L"/nada", L"A pasta não existe: /nada"},
      {L"--dados", L"Falta a pasta depois de --dados."},
      {L"--dados " + install + L" --dados " + install, L"--dados foi dado mais de uma vez."},
      {install + L" " + install,
       L"Só uma pasta da instalação pode ser dada: " + (folder / L"Instalação")},
      {missing, L"A pasta não existe: " + missing},
      {file, L"Não é uma pasta: " + file},
      {L"--dados " + missing, L"A pasta não existe: " + missing},
      {L"--dados " + file, L"Não é uma pasta: " + file},
      {L"\"\"", L"A pasta não existe: "},
      {L"\\\\?\\Z:", L"A pasta não existe: \\\\?\\Z:"},  // the volume, not its root folder
      // A backslash before the closing quote keeps the quoting open.
      {L"\"" + game + L"\\\"", L"A pasta contém aspas: " + game + L"\"\r\n" + swallowed +
                                   L"Escreva a pasta sem a barra invertida no fim, \"" + game +
                                   L"\", ou com ela dobrada, \"" + game + L"\\\\\"."},
      {L"\"" + game + L"\\\" --dados \"D:\\dados\"",
       L"A pasta contém aspas: " + game + L"\" --dados D:\\dados\r\n" + swallowed +
           L"Escreva a pasta sem a barra invertida no fim, \"" + game +
           L"\", ou com ela dobrada, \"" + game + L"\\\\\"."},
      {L"--dados \"E:\\\"", L"A pasta contém aspas: E:\"\r\n" + swallowed +
                                L"Escreva a pasta com a barra invertida dobrada: \"E:\\\\\"."},
  };
  for (const auto& [arguments, error] : rows) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(read(arguments).error, error);
  }
}

// The drive "E:" and the share "\\server\share" exist only through the
// syscall table, each of their root's forms mapped to a real folder; a path
// with a doubled separator after the root names nothing, as in a "\\?\"
// path, and the root without its separator in a "\\?\" or "\\.\" form is
// the volume.
std::wstring root_form, root_folder;

bool mapped(LPCWSTR given, std::wstring& path) {
  const std::wstring p = given;
  if (p.compare(0, root_form.size(), root_form) == 0) {
    const std::wstring rest = p.substr(root_form.size());
    if (!rest.empty() && rest[0] == L'\\') {
      ::SetLastError(ERROR_INVALID_NAME);
      return false;
    }
    path = rest.empty() ? root_folder : root_folder + L'\\' + rest;
    return true;
  }
  if (p + L'\\' == root_form && (p[2] == L'?' || p[2] == L'.')) {
    ::SetLastError(ERROR_BAD_DEV_TYPE);
    return false;
  }
  path = p;
  return true;
}
DWORD WINAPI mapped_attributes(LPCWSTR given) {
  std::wstring path;
  return mapped(given, path) ? real_os.GetFileAttributesW(path.c_str()) : INVALID_FILE_ATTRIBUTES;
}
HANDLE WINAPI mapped_find_first(LPCWSTR given, LPWIN32_FIND_DATAW found) {
  std::wstring path;
  return mapped(given, path) ? real_os.FindFirstFileW(path.c_str(), found) : INVALID_HANDLE_VALUE;
}
HANDLE WINAPI mapped_open(LPCWSTR given, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
  std::wstring path;
  return mapped(given, path) ? real_os.CreateFileW(path.c_str(), access, share, security,
                                                   disposition, flags, template_file)
                             : INVALID_HANDLE_VALUE;
}

// The findings, sorted, each as "<step> <problem> <entry>" with the root's
// form cut off its entry.
std::vector<std::wstring> findings_below_root(const inspection& result) {
  std::vector<std::wstring> lines;
  for (std::size_t step = 0; step < check_step_count; ++step)
    for (const recorded_finding& f : result.steps[step].findings) {
      EXPECT_EQ(f.entry.compare(0, root_form.size(), root_form), 0) << f.entry;
      lines.push_back(std::to_wstring(step + 1) + L" " + finding_log::name_of(f.what) + L" " +
                      f.entry.substr(std::min(root_form.size(), f.entry.size())));
    }
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(ReadArguments, ARootInAnyFormGetsTheVerdictOfTheDrivesRoot) {
  // A clean installation in the root, and a script beside it; as user data
  // the release's programs, libraries and archive are forbidden too.
  root_folder = folder / L"raiz";
  make_folder(root_folder);
  copy_release_into(root_folder);
  write_file(root_folder + L"\\bot.lua");
  os.GetFullPathNameW = real_os.GetFullPathNameW;
  os.GetFileAttributesW = mapped_attributes;
  os.FindFirstFileW = mapped_find_first;
  os.CreateFileW = mapped_open;

  std::vector<std::wstring> drive_root_findings;
  for (const wchar_t* form : {L"E:\\", L"\\\\?\\E:\\", L"\\\\.\\E:\\", L"\\\\server\\share\\",
                              L"\\\\?\\UNC\\server\\share\\"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(form)));
    root_form = form;
    const parsed_arguments parsed = read(root_form + L" --dados " + root_form);
    ASSERT_EQ(parsed.error, L"");
    EXPECT_EQ(parsed.request.install_dir, root_form);
    EXPECT_EQ(parsed.request.user_data_dir, root_form);
    const std::vector<std::wstring> found = findings_below_root(inspect(parsed.request));
    if (drive_root_findings.empty()) {
      drive_root_findings = found;
      EXPECT_EQ(found, (std::vector<std::wstring>{
                           L"5 forbidden_file_type Vornaxel RPG_dx.exe",
                           L"5 forbidden_file_type Vornaxel RPG_gl.exe",
                           L"5 forbidden_file_type bot.lua",
                           L"5 forbidden_file_type d3dcompiler_47.dll",
                           L"5 forbidden_file_type data.zip",
                           L"5 forbidden_file_type libEGL.dll",
                           L"5 forbidden_file_type libGLESv2.dll",
                       }));
    }
    EXPECT_EQ(found, drive_root_findings);
  }
}

}  // namespace
