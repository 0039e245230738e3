/*
 * Turns the command line into a diagnostic request, stopping at the first error. Arguments are
 * sorted first, in any order, and folders are resolved only once the whole line has parsed; the
 * installation folder goes first, and its failure leaves the user data folder unresolved. Messages
 * travel in parsed.error, which is also the flag that halts each stage.
 */
#include "diagnostic/arguments.h"

#include <string_view>
#include <vector>

#include "os/handles.h"

namespace {

// The full path of a folder the player named, without a trailing
// separator, as the launcher forms install_dir ("E:" for a drive's root).
std::wstring full_folder_path(const std::wstring& folder, std::wstring& error) {
  const DWORD needed = os.GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
  // The extra unit keeps the buffer non-empty even when the size query failed and returned 0.
  std::vector<wchar_t> buffer(needed + 1);
  const DWORD length =
      needed ? os.GetFullPathNameW(folder.c_str(), DWORD(buffer.size()), buffer.data(), nullptr)
             : 0;
  // On success the length excludes the terminator, so a value that reaches the buffer size means
  // the path grew between the two calls.
  if (length == 0 || length >= buffer.size()) {
    error = L"A pasta não existe: " + folder;
    return std::wstring();
  }
  std::wstring path(buffer.data(), length);
  // Queried before the separator is stripped: "E:\" names the drive's root, while a bare "E:"
  // would name its current folder.
  const DWORD attributes = os.GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = L"A pasta não existe: " + folder;
    return std::wstring();
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = L"Não é uma pasta: " + folder;
    return std::wstring();
  }
  while (path.size() > 2 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

}  // namespace

parsed_arguments read_arguments() {
  parsed_arguments parsed;
  int count = 0;
  const argument_array args{os.CommandLineToArgvW(os.GetCommandLineW(), &count)};
  if (!args) return parsed;

  std::wstring install_dir, user_data_dir;
  bool has_install_dir = false, has_user_data_dir = false;
  for (int i = 1; i < count && parsed.error.empty(); ++i) {
    const std::wstring_view arg = args.get()[i];
    if (arg == L"--dados") {
      if (has_user_data_dir)
        parsed.error = L"--dados foi dado mais de uma vez.";
      else if (i + 1 == count)
        parsed.error = L"Falta a pasta depois de --dados.";
      else {
        // Taking the next argument here keeps it from the option tests, so a folder whose name
        // starts with "-" is accepted after --dados.
        user_data_dir = args.get()[++i];
        has_user_data_dir = true;
      }
    } else if (arg == L"--reparar") {
      parsed.repair = true;
    } else if (arg.substr(0, 1) == L"-" || arg.substr(0, 1) == L"/") {
      parsed.error = L"Argumento desconhecido: " + std::wstring(arg);
    } else if (has_install_dir) {
      parsed.error = L"Só uma pasta da instalação pode ser dada: " + std::wstring(arg);
    } else {
      install_dir = arg;
      // A flag, not a test for empty text: an argument of "" still counts as given and fails later
      // in full_folder_path.
      has_install_dir = true;
    }
  }
  if (parsed.error.empty() && has_install_dir)
    parsed.request.install_dir = full_folder_path(install_dir, parsed.error);
  if (parsed.error.empty() && has_user_data_dir)
    parsed.request.user_data_dir = full_folder_path(user_data_dir, parsed.error);
  return parsed;
}
