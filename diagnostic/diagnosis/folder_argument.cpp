#include "diagnostic/diagnosis/folder_argument.h"

#include <vector>

#include "diagnostic/mending/path_forms.h"
#include "os/syscalls.h"

namespace {

const wchar_t* const newline = L"\r\n";

// No folder name holds a quotation mark; in an argument it is one the
// command line's splitting took literally. A backslash right before a
// closing quote makes it a literal quote and keeps the quoting open, so
// "D:\Jogos\Vornaxel RPG\" reaches the program as D:\Jogos\Vornaxel RPG"
// and takes the rest of the line with it. PowerShell's tab completion
// writes exactly that.
std::wstring quoting_error(const std::wstring& given) {
  std::wstring meant = given.substr(0, given.find(L'"'));
  while (!meant.empty() && meant.back() == L'\\') meant.pop_back();
  std::wstring error =
      L"A pasta contém aspas: " + given + newline +
      L"Uma barra invertida logo antes das aspas que fecham a pasta (\\\") faz o Windows ler essas "
      L"aspas como parte da pasta e juntar a ela o resto da linha de comando.";
  if (meant.empty()) return error;
  // Without the backslash, "E:" would name the drive's current folder.
  if (root_length(meant) < meant.size())
    return error + newline + L"Escreva a pasta sem a barra invertida no fim, \"" + meant +
           L"\", ou com ela dobrada, \"" + meant + L"\\\\\".";
  return error + newline + L"Escreva a pasta com a barra invertida dobrada: \"" + meant +
         L"\\\\\".";
}

std::wstring full_path(const std::wstring& folder) {
  const DWORD needed = os.GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
  std::vector<wchar_t> buffer(needed + 1);
  const DWORD length =
      needed ? os.GetFullPathNameW(folder.c_str(), DWORD(buffer.size()), buffer.data(), nullptr)
             : 0;
  if (length == 0 || length >= buffer.size()) return std::wstring();
  return std::wstring(buffer.data(), length);
}

}  // namespace

std::wstring folder_argument(const std::wstring& given, std::wstring& error) {
  if (given.find(L'"') != std::wstring::npos) {
    error = quoting_error(given);
    return std::wstring();
  }
  // The system's full path is what counts: "E:" alone is the drive's
  // current folder.
  std::wstring path = full_path(given);
  // A root keeps its separator: "\\?\E:" is the volume, not its root
  // folder. Only backslashes: a full path has no other separator.
  const std::size_t root = root_length(path);
  while (path.size() > root && path.back() == L'\\') path.pop_back();
  const DWORD attributes =
      path.empty() ? INVALID_FILE_ATTRIBUTES : os.GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = L"A pasta não existe: " + given;
    return std::wstring();
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = L"Não é uma pasta: " + given;
    return std::wstring();
  }
  return path;
}
