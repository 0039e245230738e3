#include <gtest/gtest.h>

#include <string>

#include "diagnostic/arguments.h"
#include "syscall_override.h"
#include "tests/support/fixture_files.h"

namespace {

std::wstring command_line;
LPWSTR WINAPI fake_command_line() { return command_line.data(); }

class ReadArguments : public ::testing::Test {
 protected:
  ReadArguments() {
    make_folder(folder / L"Instalação");
    make_folder(folder / L"dados");
    write_file(folder / L"arquivo.txt", "x");
    os.GetCommandLineW = fake_command_line;
  }

  parsed_arguments read(const std::wstring& arguments) {
    command_line = L"\"C:\\Jogos\\Vornaxel RPG - Diagnostico.exe\" " + arguments;
    return read_arguments();
  }

  const temp_folder folder;
  const os_override restore;
};

TEST_F(ReadArguments, TakesAnInstallationFolderAndADataFolderInEitherOrder) {
  const std::wstring install = folder / L"Instalação", data = folder / L"dados";
  struct row {
    std::wstring arguments;
    std::wstring install_dir;
    std::wstring user_data_dir;
  };
  const row rows[] = {
      {L"", L"", L""},
      {L"\"" + install + L"\"", install, L""},
      {L"\"" + install + L"\\\\\"", install, L""},  // a trailing separator is dropped
      {L"--dados " + data, L"", data},
      {L"\"" + install + L"\" --dados " + data, install, data},
      {L"--dados " + data + L" \"" + install + L"\"", install, data},
      // A drive's root is "Z:", as the launcher's own install_dir would be.
      {L"Z:\\\\", L"Z:", L""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.arguments));
    const parsed_arguments parsed = read(r.arguments);
    EXPECT_EQ(parsed.error, L"");
    EXPECT_EQ(parsed.request.install_dir, r.install_dir);
    EXPECT_EQ(parsed.request.user_data_dir, r.user_data_dir);
  }
}

TEST_F(ReadArguments, RefusesAnythingElseSayingWhy) {
  const std::wstring install = L"\"" + (folder / L"Instalação") + L"\"";
  const std::wstring file = folder / L"arquivo.txt", missing = folder / L"nada";
  const std::pair<std::wstring, std::wstring> rows[] = {
      {L"--ajuda", L"Argumento desconhecido: --ajuda"},
      {L"/?", L"Argumento desconhecido: /?"},
      {L"--DADOS " + install, L"Argumento desconhecido: --DADOS"},
      {L"--verificar", L"Argumento desconhecido: --verificar"},
      {L"--dados", L"Falta a pasta depois de --dados."},
      {L"--dados " + install + L" --dados " + install, L"--dados foi dado mais de uma vez."},
      {install + L" " + install,
       L"Só uma pasta da instalação pode ser dada: " + (folder / L"Instalação")},
      {missing, L"A pasta não existe: " + missing},
      {file, L"Não é uma pasta: " + file},
      {L"--dados " + missing, L"A pasta não existe: " + missing},
      {L"--dados " + file, L"Não é uma pasta: " + file},
      {L"\"\"", L"A pasta não existe: "},
  };
  for (const auto& [arguments, error] : rows) {
    SCOPED_TRACE(::testing::PrintToString(arguments));
    EXPECT_EQ(read(arguments).error, error);
  }
}

}  // namespace
