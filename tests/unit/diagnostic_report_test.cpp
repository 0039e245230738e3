#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostic/inspection.h"
#include "diagnostic/report_text.h"
#include "syscall_override.h"
#include "tests/support/fixture_files.h"

namespace {

// The report's lines, without their CRLF.
std::vector<std::wstring> lines_of(const std::wstring& text) {
  std::vector<std::wstring> lines;
  for (std::size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos;
       start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

bool has_line(const std::wstring& text, const std::wstring& line) {
  for (const std::wstring& l : lines_of(text))
    if (l == line) return true;
  return false;
}

std::wstring denied_path;
DWORD WINAPI denied_attributes(LPCWSTR path) {
  if (path != denied_path) return real_os.GetFileAttributesW(path);
  ::SetLastError(ERROR_ACCESS_DENIED);
  return INVALID_FILE_ATTRIBUTES;
}
NTSTATUS WINAPI failing_hash_data(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) {
  return static_cast<NTSTATUS>(0xC0000001L);
}
HRESULT WINAPI no_app_data(HWND, int, HANDLE, DWORD, LPWSTR) { return E_ACCESSDENIED; }
DWORD WINAPI no_module_path(HMODULE, LPWSTR, DWORD) {
  ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return 0;
}

class Diagnosis : public ::testing::Test {
 protected:
  Diagnosis() {
    make_folder(install);
    make_folder(user_data);
    copy_release_into(install);
  }
  inspection inspect_here() const { return inspect({install, user_data}); }

  const temp_folder root;
  const std::wstring install = root / L"Vornaxel RPG", user_data = root / L"dados";
  const os_override restore;
};

TEST_F(Diagnosis, NamesWhyAFileCannotBeReadWithTheSystemsError) {
  // Held open for writing by another program: the digest shares reading only.
  const HANDLE writer =
      ::CreateFileW((install + L"\\LICENSE").c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  denied_path = install + L"\\Vornaxel.ico";
  os.GetFileAttributesW = denied_attributes;
  const inspection result = inspect_here();
  ::CloseHandle(writer);

  const std::vector<recorded_finding>& found = result.step(check_step::protected_files).findings;
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].what, problem::missing);
  EXPECT_EQ(found[0].error, DWORD{ERROR_ACCESS_DENIED});
  EXPECT_EQ(found[1].what, problem::unreadable);
  EXPECT_EQ(found[1].error, DWORD{ERROR_SHARING_VIOLATION});

  const std::wstring text = report_text(result);
  const auto line_starting = [&](const std::wstring& start) {
    for (const std::wstring& l : lines_of(text))
      if (l.rfind(start, 0) == 0) return l;
    return std::wstring();
  };
  const std::wstring unqueried =
      line_starting(L"  - " + install + L"\\Vornaxel.ico: não pode ser consultado (");
  const std::wstring locked =
      line_starting(L"  - " + install + L"\\LICENSE: não pode ser aberto ou lido (");
  EXPECT_NE(unqueried.find(L"erro 5)"), std::wstring::npos) << text;
  EXPECT_NE(locked.find(L"erro 32)"), std::wstring::npos) << text;
  EXPECT_NE(line_starting(L"  O que fazer: feche os programas que estejam usando estes arquivos"),
            L"")
      << text;
  EXPECT_TRUE(has_line(text, L"Resultado: o launcher recusaria esta instalação (2 problemas)."))
      << text;
}

TEST_F(Diagnosis, NamesTheStatusOfAFailedCngCallOrFolderQuery) {
  os.BCryptHashData = failing_hash_data;
  inspection result = inspect_here();
  EXPECT_EQ(result.step(check_step::protected_files).findings.size(), 9u);
  EXPECT_NE(
      report_text(result).find(
          install + L"\\data.zip: não pode ser aberto ou lido (erro do CNG, NTSTATUS 0xC0000001)"),
      std::wstring::npos);

  os = real_os;
  os.SHGetFolderPathW = no_app_data;
  result = inspect({install, L""});
  ASSERT_EQ(result.step(check_step::user_data).findings.size(), 1u);
  const std::wstring text = report_text(result);
  EXPECT_NE(text.find(L"(AppData) deste usuário ("), std::wstring::npos) << text;
  EXPECT_NE(text.find(L"HRESULT 0x80070005)"), std::wstring::npos) << text;
  EXPECT_TRUE(has_line(text, L"Resultado: o launcher recusaria esta instalação (1 problema)."))
      << text;
}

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
  EXPECT_EQ(result.step(check_step::install_folder).findings.at(0).what, problem::no_module_path);
}

TEST_F(Diagnosis, TheAdviceNamesTheEntriesToDelete) {
  write_file(install + L"\\init.lua");
  make_folder(install + L"\\mods");
  write_file(install + L"\\dxgi.dll");
  const std::wstring text = report_text(inspect_here());
  EXPECT_TRUE(
      has_line(text,
               L"  O que fazer: apague da pasta da instalação: init.lua, mods. Reinstalar não "
               L"resolve: o desinstalador só remove o que instalou."))
      << ::testing::PrintToString(text);
  EXPECT_TRUE(has_line(text,
                       L"  O que fazer: apague da pasta da instalação: dxgi.dll. Reinstalar não "
                       L"resolve: o desinstalador só remove o que instalou."));
}

}  // namespace
