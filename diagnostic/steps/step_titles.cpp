/*
 * Builds a check's heading from its enumerator: the value plus one gives the number, and the
 * switch gives the title.
 */
#include "diagnostic/steps/step_titles.h"

namespace {

const wchar_t* step_title(check_step step) {
  switch (step) {
    case check_step::install_folder: return L"Pasta da instalação";
    case check_step::protected_files: return L"Arquivos do cliente";
    case check_step::forbidden_entries: return L"Entradas avulsas na pasta da instalação";
    case check_step::modules: return L"DLLs na pasta da instalação";
    case check_step::user_data: return L"Dados do usuário";
  }
  // A value with no case gets an empty title, so its heading ends after the number.
  return L"";
}

}  // namespace

std::wstring step_heading(check_step step) {
  return L"[" + std::to_wstring(static_cast<std::size_t>(step) + 1) + L"/" +
         std::to_wstring(check_step_count) + L"] " + step_title(step);
}
