/*
 * Turns the findings of one inspection into the Portuguese text shown to the player, and builds
 * the usage text for bad arguments. For each check in enum order, report_text prints a heading,
 * then either a short verdict or one line per finding followed by a single piece of advice. The
 * wording of a finding comes from its problem kind, with the failed call's code added where that
 * explains it, while the advice depends on the check and on which kinds occur in it. Nothing is
 * written to a stream here and no state is kept between calls; the only system call looks up error
 * messages.
 */
#include "diagnostic/report_text.h"

#include <cwchar>

#include "os/syscalls.h"
#include "verify/user_data.h"

namespace {

// Text is assembled in memory with explicit CR LF pairs, so every line, the last included, has to
// append this itself.
const wchar_t* const newline = L"\r\n";

const wchar_t* step_title(check_step step) {
  switch (step) {
    case check_step::install_folder: return L"Pasta da instalação";
    case check_step::protected_files: return L"Arquivos do cliente";
    case check_step::forbidden_entries: return L"Entradas avulsas na pasta da instalação";
    case check_step::modules: return L"DLLs na pasta da instalação";
    case check_step::user_data: return L"Dados do usuário";
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new check; this return only serves values outside the enum.
  return L"";
}

// Pads to eight digits, so 5 becomes "0x00000005". Signed statuses are cast to unsigned long by
// the callers, and with the prefix and terminator the text takes 11 of the 16 characters.
std::wstring hex(unsigned long value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lX", value);
  return text;
}

// The system's own text for an error or status code, in the system's language.
std::wstring system_text(DWORD code) {
  wchar_t text[512];
  // No insert arguments are passed, so IGNORE_INSERTS is needed to keep messages with placeholders
  // such as %1 from reading missing ones. MAX_WIDTH_MASK drops the soft line breaks, which keeps
  // the message on the finding's line.
  DWORD length = os.FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, 0, text, 512, nullptr);
  // System messages end in a period and often a space or line break; these are cut because the
  // callers go on with "; " and the code.
  while (length > 0 && (text[length - 1] == L' ' || text[length - 1] == L'.' ||
                        text[length - 1] == L'\r' || text[length - 1] == L'\n'))
    --length;
  // A failed lookup returns length 0, which gives an empty string without reading the unfilled
  // buffer.
  return std::wstring(text, length);
}

// Why a call failed: the last error, or the status the call returned.
std::wstring why(const recorded_finding& f) {
  // A status of zero means that no CNG call failed, so an unreadable file then falls through to
  // the Win32 last error below.
  if (f.what == problem::unreadable && f.status != 0)
    return L"erro do CNG, NTSTATUS " + hex(static_cast<unsigned long>(f.status));
  if (f.what == problem::no_user_data_folder) {
    // Here the status field holds an HRESULT, not an NTSTATUS, so the system's message table can
    // be asked for it.
    const std::wstring text = system_text(static_cast<DWORD>(f.status));
    return (text.empty() ? L"" : text + L"; ") + L"HRESULT " +
           hex(static_cast<unsigned long>(f.status));
  }
  // With error 5 this gives the system's text, then "; erro 5"; without a system text, just "erro
  // 5".
  const std::wstring text = system_text(f.error);
  return (text.empty() ? L"" : text + L"; ") + L"erro " + std::to_wstring(f.error);
}

// The last name of a full path.
std::wstring bare_name(const std::wstring& entry) {
  // Without a backslash find_last_of returns npos, and npos + 1 wraps to 0, so a plain name comes
  // back whole.
  return entry.substr(entry.find_last_of(L'\\') + 1);
}

// Windows reports the second code when a parent folder is missing; for the player both mean that
// the item isn't there.
bool not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Gives the part of a finding's line after the entry's name, without a final period.
std::wstring reason(const recorded_finding& f) {
  switch (f.what) {
    case problem::no_module_path:
      return L"o caminho deste programa não pôde ser lido (" + why(f) + L")";
    case problem::no_user_data_folder:
      return L"o Windows não informou a pasta de dados de aplicativos (AppData) deste usuário (" +
             why(f) + L")";
    case problem::missing:
      // Any other error leaves open whether the item exists, so the text says only that it
      // couldn't be queried and adds the cause.
      return not_found(f.error) ? L"não existe" : L"não pode ser consultado (" + why(f) + L")";
    case problem::reparse_point:
      return L"é um link (link simbólico, junção ou outro ponto de nova análise); "
             L"o launcher não aceita links";
    case problem::folder_in_place: return L"é uma pasta, mas aqui deve estar um arquivo";
    case problem::unreadable: return L"não pode ser aberto ou lido (" + why(f) + L")";
    case problem::digest_differs:
      return L"o conteúdo não é o do cliente oficial (SHA-256 esperado " +
             std::wstring(f.expected_digest.begin(), f.expected_digest.end()) + L", encontrado " +
             std::wstring(f.found_digest.begin(), f.found_digest.end()) + L")";
    case problem::loose_entry: return L"entrada avulsa que só um cliente modificado tem";
    case problem::foreign_dll: return L"DLL que não faz parte do cliente";
    case problem::forbidden_file_type:
      return L"arquivo de um tipo que os dados do usuário não podem ter (" +
             file_extension(bare_name(f.entry)) + L")";
    case problem::too_many_entries:
      return L"aqui a contagem chegou a " + std::to_wstring(f.entry_count) +
             L" entradas, e os dados do usuário devem ter menos de " +
             std::to_wstring(max_entries) + L"; a verificação parou neste item";
  }
  return L"";
}

bool any(const std::vector<recorded_finding>& findings, problem what) {
  for (const recorded_finding& f : findings)
    if (f.what == what) return true;
  return false;
}

// The bare names of the entries, for the advice to delete them.
std::wstring names_of(const std::vector<recorded_finding>& findings) {
  // Entries keep the order of the findings, as in "a.dll, b.dll", and repeated names are not
  // merged.
  std::wstring names;
  for (const recorded_finding& f : findings)
    names += (names.empty() ? L"" : L", ") + bare_name(f.entry);
  return names;
}

std::wstring advice(check_step step, const std::vector<recorded_finding>& findings) {
  // Starts in lower case because it always continues a sentence begun by the heading "O que fazer:
  // " or by an earlier clause.
  const std::wstring reinstall = L"reinstale o cliente oficial do Vornaxel.";
  switch (step) {
    case check_step::install_folder:
      return L"instale o cliente numa pasta comum, que não seja um link nem uma junção, ou " +
             reinstall;
    case check_step::protected_files:
      return (any(findings, problem::unreadable)
                  ? L"feche os programas que estejam usando estes arquivos e rode o diagnóstico de "
                    L"novo; se continuar, "
                  : L"") +
             reinstall;
    case check_step::forbidden_entries:
    case check_step::modules:
      return L"apague da pasta da instalação: " + names_of(findings) +
             L". Reinstalar não resolve: o desinstalador só remove o que instalou.";
    case check_step::user_data: {
      // Several kinds of problem can occur together, so each adds its own sentence at most once,
      // ending in a space that separates it from the next.
      std::wstring text;
      if (any(findings, problem::no_user_data_folder))
        text += L"verifique o perfil deste usuário do Windows. ";
      if (any(findings, problem::too_many_entries))
        text += L"apague arquivos antigos até a pasta ter menos de " +
                std::to_wstring(max_entries) + L" entradas. ";
      if (any(findings, problem::missing))
        text +=
            L"feche os programas que estejam mexendo nesta pasta e rode o diagnóstico de novo. ";
      if (any(findings, problem::reparse_point) || any(findings, problem::forbidden_file_type))
        text += L"apague os itens indicados acima. ";
      return text + L"Reinstalar o cliente nunca limpa a pasta de dados do usuário.";
    }
  }
  return L"";
}

// Only 1 takes the singular; 0 would read "0 problemas".
std::wstring problems(std::size_t count) {
  return std::to_wstring(count) + (count == 1 ? L" problema" : L" problemas");
}

}  // namespace

std::wstring step_heading(check_step step) {
  // The enum counts from 0 and the player from 1, so the value 1 is shown as "[2/".
  return L"[" + std::to_wstring(static_cast<std::size_t>(step) + 1) + L"/" +
         std::to_wstring(check_step_count) + L"] " + step_title(step);
}

std::wstring report_text(const inspection& result) {
  std::wstring text = L"Diagnóstico da instalação do Vornaxel RPG";
  text += newline;
  text += L"Pasta da instalação: " +
          (result.install_dir.empty() ? std::wstring(L"(não encontrada)") : result.install_dir) +
          newline;
  text +=
      L"Pasta de dados do usuário: " +
      (result.user_data_dir.empty() ? std::wstring(L"(não encontrada)") : result.user_data_dir) +
      newline;

  for (std::size_t i = 0; i < check_step_count; ++i) {
    // Relies on the check_step values running from 0 to check_step_count - 1 without gaps, in the
    // order the report should have.
    const check_step step = static_cast<check_step>(i);
    const inspection::step_findings& s = result.step(step);
    text += newline;
    text += step_heading(step) + L": ";
    if (s.findings.empty()) {
      // An empty list alone doesn't prove a pass: the examined flag tells a check that found
      // nothing from one that didn't run.
      text += s.examined ? L"nenhum problema." : L"não verificado.";
      text += newline;
      continue;
    }
    text += problems(s.findings.size()) + newline;
    // A finding without an entry, which names no item, starts directly with its reason.
    for (const recorded_finding& f : s.findings)
      text += L"  - " + (f.entry.empty() ? L"" : f.entry + L": ") + reason(f) + newline;
    text += L"  O que fazer: " + advice(step, s.findings) + newline;
  }

  text += newline;
  // Asks the same launcher_would_start() that diagnose() uses for exit codes 0 and 1, so text and
  // exit code agree.
  text += result.launcher_would_start()
              ? std::wstring(L"Resultado: o launcher iniciaria o cliente.")
              : L"Resultado: o launcher recusaria esta instalação (" +
                    problems(result.problem_count()) + L").";
  return text + newline;
}

std::wstring usage_text(const std::wstring& error) {
  // The strings are joined, not used as a format, so %APPDATA% reaches the player literally. The
  // exit codes listed must match those diagnose() returns.
  return error + newline +
         L"Uso: \"Vornaxel RPG - Diagnostico.exe\" [PASTA_DA_INSTALAÇÃO] [--dados PASTA_DE_DADOS]" +
         newline +
         L"Verifica a instalação do Vornaxel RPG como o launcher a verifica e mostra cada "
         L"problema." +
         newline +
         L"  PASTA_DA_INSTALAÇÃO     a pasta do cliente (padrão: a pasta deste programa)" +
         newline + L"  --dados PASTA_DE_DADOS  outra pasta de dados do usuário" + newline +
         L"                          (padrão: %APPDATA%\\OTClientV8\\VornaxelOficial)" + newline +
         L"Código de saída: 0 se o launcher iniciaria o cliente, 1 se recusaria, 2 se os "
         L"argumentos" +
         newline + L"estão errados." + newline;
}
