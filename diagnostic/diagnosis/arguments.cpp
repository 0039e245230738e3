#include "diagnostic/diagnosis/arguments.h"

#include <string_view>

#include "diagnostic/diagnosis/folder_argument.h"
#include "os/handles.h"

namespace {

// Only the program's own options are options, and anything else is a
// folder, "/Jogos/Vornaxel" too. An unknown "--" word is refused rather than
// taken for a folder, and so is "/?", the system's request for help, which
// no folder name can hold.
bool unknown_option(std::wstring_view arg) { return arg.substr(0, 2) == L"--" || arg == L"/?"; }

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
        user_data_dir = args.get()[++i];
        has_user_data_dir = true;
      }
    } else if (arg == L"--reparar") {
      parsed.repair = true;
    } else if (unknown_option(arg)) {
      parsed.error = L"Argumento desconhecido: " + std::wstring(arg);
    } else if (has_install_dir) {
      parsed.error = L"Só uma pasta da instalação pode ser dada: " + std::wstring(arg);
    } else {
      install_dir = arg;
      has_install_dir = true;
    }
  }
  if (parsed.error.empty() && has_install_dir)
    parsed.request.install_dir = folder_argument(install_dir, parsed.error);
  if (parsed.error.empty() && has_user_data_dir)
    parsed.request.user_data_dir = folder_argument(user_data_dir, parsed.error);
  return parsed;
}
