/*
 * Turns a finished inspection into the Portuguese text that support and the player read; it
 * examines no file itself. The report is built in one pass: folders and release first, then for
 * each step a summary, one line for each finding, and advice on what to do, and last the verdict.
 * The line for a finding joins its entry with the reason it is a problem, which draws on the error
 * or status recorded with it. The advice looks at a step's findings together, so that several of
 * one kind give one sentence. The summary, verdict and release lines can also be had on their own.
 */
#include "diagnostic/report/report_text.h"

#include <algorithm>
#include <cwchar>

#include "diagnostic/report/build_release.h"
#include "diagnostic/report/largest_subfolders.h"
#include "diagnostic/report/not_found.h"
#include "diagnostic/steps/step_titles.h"
#include "os/syscalls.h"
#include "verify/lower.h"
#include "verify/protected_files.h"
#include "verify/user_data.h"

namespace {

const wchar_t* const newline = L"\r\n";

// Padded to eight digits, so 5 gives "0x00000005"; those ten characters and the terminator fit the
// buffer. Signed statuses are cast to unsigned by the callers first.
std::wstring hex(unsigned long value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08lX", value);
  return text;
}

}  // namespace

std::wstring system_text(DWORD code) {
  wchar_t text[512];
  // No arguments are passed for inserts, so a message holding "%1" must keep it as it is. The
  // width mask drops the message's own soft line breaks, since the text goes inside a sentence. A
  // code with no message, or one too long for the buffer, gives length 0 and so an empty string.
  DWORD length = os.FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
      nullptr, code, 0, text, 512, nullptr);
  // The text is followed by "; " or a parenthesis, so its own full stop and trailing spaces must
  // go. The length is tested first, or an empty text would be read before its start.
  while (length > 0 && (text[length - 1] == L' ' || text[length - 1] == L'.' ||
                        text[length - 1] == L'\r' || text[length - 1] == L'\n'))
    --length;
  return std::wstring(text, length);
}

namespace {

// Why a call failed: the last error, or the status the call returned.
std::wstring why(const recorded_finding& f) {
  // Here the status takes precedence over the last error, which a call returning an NTSTATUS need
  // not set. A status of 0 means that the failure came from elsewhere, and the last error below
  // explains it.
  if (f.what == problem::unreadable && f.status != 0)
    return L"erro do CNG, NTSTATUS " + hex(static_cast<unsigned long>(f.status));
  // For this problem the status holds an HRESULT, which the system's message table can be asked
  // about too; the number is shown even when it has no text.
  if (f.what == problem::no_user_data_folder) {
    const std::wstring text = system_text(static_cast<DWORD>(f.status));
    return (text.empty() ? L"" : text + L"; ") + L"HRESULT " +
           hex(static_cast<unsigned long>(f.status));
  }
  const std::wstring text = system_text(f.error);
  return (text.empty() ? L"" : text + L"; ") + L"erro " + std::to_wstring(f.error);
}

// The last name of a full path.
std::wstring bare_name(const std::wstring& entry) {
  // Without a backslash, find_last_of gives npos, and npos + 1 wraps to 0: the whole string is
  // returned.
  return entry.substr(entry.find_last_of(L'\\') + 1);
}

// A count as Portuguese writes it: 20.000.
std::wstring thousands(std::uint32_t count) {
  std::wstring digits = std::to_wstring(count);
  // Goes from right to left, so that a dot already inserted never shifts the places still to come:
  // "1234567" becomes "1234.567" at 7, then "1.234.567" at 4, and stops at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, L'.');
  return digits;
}

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit too, so it must be ruled out first,
// or a finding without attributes would pass for a folder.
bool is_folder(const recorded_finding& f) {
  return f.attributes != INVALID_FILE_ATTRIBUTES && (f.attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The listing for "*.dll" matches by the system's own rules, 8.3 short names
// included, so that "dxgi.dll_" and "d3d9.dllold" list too: such a name is
// no DLL's, but the launcher refuses it all the same.
bool only_matches_dll_pattern(const recorded_finding& f) {
  const std::wstring name = lower(bare_name(f.entry));
  // A name under four characters has no room for the extension, and size() - 4 would wrap around
  // for it.
  return f.what == problem::foreign_dll && !is_folder(f) &&
         (name.size() < 4 || name.compare(name.size() - 4, 4, L".dll") != 0);
}

// No file of the release at all: the program was run in some other folder.
bool no_release_file(const inspection& result) {
  const std::vector<recorded_finding>& found = result.step(check_step::protected_files).findings;
  // Only files known to be absent count. One refused with access denied may well be there, and is
  // enough to keep this false.
  return std::count_if(found.begin(), found.end(), [](const recorded_finding& f) {
           return f.what == problem::missing && not_found(f.error);
         }) == static_cast<std::ptrdiff_t>(protected_files.size());
}

// Gives a phrase without a full stop, to follow the entry's path on its line. There is no default
// case: a new kind of problem needs its own here, or its line ends in an empty reason.
std::wstring reason(const recorded_finding& f) {
  switch (f.what) {
    case problem::no_module_path:
      return L"o caminho deste programa não pôde ser lido (" + why(f) + L")";
    case problem::no_user_data_folder:
      return L"o Windows não informou a pasta de dados de aplicativos (AppData) deste usuário (" +
             why(f) + L")";
    case problem::missing:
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
    case problem::foreign_dll:
      if (is_folder(f))
        return L"pasta com nome que combina com *.dll, o que o launcher não aceita ao lado do "
               L"cliente";
      return only_matches_dll_pattern(f)
                 ? L"nome que combina com *.dll, o que o launcher não aceita ao lado do cliente"
                 : L"DLL que não faz parte do cliente";
    case problem::forbidden_file_type:
      return L"arquivo de um tipo que os dados do usuário não podem ter (" +
             file_extension(bare_name(f.entry)) + L")";
    case problem::too_many_entries:
      return L"tem " + thousands(max_entries) +
             L" entradas ou mais, contando as de todas as subpastas, e o launcher só aceita menos "
             L"de " +
             thousands(max_entries);
  }
  return L"";
}

bool any(const std::vector<recorded_finding>& findings, problem what) {
  for (const recorded_finding& f : findings)
    if (f.what == what) return true;
  return false;
}

// The query failed for some reason other than absence, such as access denied: the file may be
// intact, so advice begins with access to it, not with reinstalling.
bool unqueried(const recorded_finding& f) {
  return f.what == problem::missing && !not_found(f.error);
}
bool cannot_be_read(const recorded_finding& f) { return f.what == problem::unreadable; }
bool may_pass_by_itself(const recorded_finding& f) { return unqueried(f) || cannot_be_read(f); }

bool any_of(const std::vector<recorded_finding>& findings, bool (*which)(const recorded_finding&)) {
  return std::any_of(findings.begin(), findings.end(), which);
}

// The names of the entries in their folder, for the advice to delete them:
// as listed, since a Unix name under Wine may hold a backslash ("x\..\a.dll"),
// and the last part of its path would name another entry.
std::wstring names_of(const std::vector<recorded_finding>& findings,
                      bool (*which)(const recorded_finding&) = nullptr) {
  // Without a predicate every finding is named. Findings about no listed name fall back to the
  // last part of their path.
  std::wstring names;
  for (const recorded_finding& f : findings)
    if (!which || which(f))
      names += (names.empty() ? L"" : L", ") + (f.name.empty() ? bare_name(f.entry) : f.name);
  return names;
}

// Where the user data's entries are, so that the player knows where to clean.
std::wstring where_the_entries_are(const inspection& result) {
  const auto largest = largest_subfolders(result, 3);
  // Subfolders with no entries are left out of the list, so an empty one means that nothing was
  // counted below the top level.
  if (largest.empty())
    return L"Todas as entradas contadas estão na própria pasta, fora de subpastas.";
  std::wstring text =
      largest.size() == 1 ? L"A subpasta com mais entradas" : L"As subpastas com mais entradas";
  text += L", contadas até onde a verificação chegou: ";
  for (std::size_t i = 0; i < largest.size(); ++i) {
    // The last name is joined by " e " and those before it by a comma: three folders read "A", "B"
    // e "C", two read "A" e "B".
    if (i > 0) text += i + 1 == largest.size() ? L" e " : L", ";
    text += L"\"" + bare_name(largest[i].first) + L"\" (" + thousands(largest[i].second) +
            (largest[i].second == 1 ? L" entrada)" : L" entradas)");
  }
  return text + L".";
}

// What to do: full sentences that fit the findings above them.
std::wstring advice(const inspection& result, check_step step) {
  const std::vector<recorded_finding>& findings = result.step(step).findings;
  // Starts in lower case because it is used in the middle of sentences; where reinstalling opens a
  // sentence, it is written out below.
  const wchar_t* const reinstall = L"reinstale o cliente oficial do Vornaxel";
  const wchar_t* const left_by_the_uninstaller =
      L"Reinstalar não resolve: o desinstalador só remove o que instalou.";
  std::wstring text;
  // Joins sentences with one space, so each must be complete and end with its own full stop.
  const auto add = [&](const std::wstring& sentence) {
    text += (text.empty() ? L"" : L" ") + sentence;
  };
  switch (step) {
    case check_step::install_folder:
      if (any(findings, problem::no_module_path))
        add(L"Rode o diagnóstico de novo; se continuar, " + std::wstring(reinstall) +
            L" numa pasta de caminho mais curto.");
      if (any(findings, problem::missing))
        add(L"Verifique se a pasta da instalação existe e se este usuário do Windows pode abri-la, "
            L"e rode o diagnóstico de novo.");
      if (any(findings, problem::reparse_point))
        add(L"Instale o cliente numa pasta comum, que não seja um link nem uma junção, ou " +
            std::wstring(reinstall) + L".");
      break;
    case check_step::protected_files:
      if (any_of(findings, cannot_be_read) && any_of(findings, unqueried))
        add(L"Feche os programas que estejam usando estes arquivos, verifique se este usuário do "
            L"Windows pode abri-los e rode o diagnóstico de novo.");
      else if (any_of(findings, cannot_be_read))
        add(L"Feche os programas que estejam usando estes arquivos e rode o diagnóstico de novo.");
      else if (any_of(findings, unqueried))
        add(L"Verifique se este usuário do Windows pode abrir estes arquivos e rode o diagnóstico "
            L"de novo.");
      // The download is offered only if at least one file is really gone, altered or otherwise
      // wrong. When every finding may pass by itself, reinstalling is the fallback, "Se
      // continuar": a single locked file gets that, while a single differing digest with no
      // restore on offer gets the plain order to reinstall.
      if (result.restore_offered &&
          !std::all_of(findings.begin(), findings.end(), may_pass_by_itself))
        add(L"O diagnóstico pode baixar de novo, do servidor do jogo, os arquivos que faltam ou "
            L"foram alterados: responda S quando ele perguntar, ou rode-o com --reparar. Se não "
            L"der certo, " +
            std::wstring(reinstall) + L".");
      else
        add(std::all_of(findings.begin(), findings.end(), may_pass_by_itself)
                ? L"Se continuar, " + std::wstring(reinstall) + L"."
                : L"Reinstale o cliente oficial do Vornaxel.");
      break;
    case check_step::forbidden_entries:
    case check_step::modules:
      add(L"Apague da pasta da instalação: " + names_of(findings) + L".");
      add(left_by_the_uninstaller);
      // The predicate accepts foreign DLL findings alone, so loose entries never bring this
      // sentence, though both steps share the code.
      if (any_of(findings, only_matches_dll_pattern))
        add(L"Renomear a DLL de um overlay assim (" + names_of(findings, only_matches_dll_pattern) +
            L") não a desativa para o launcher: o nome ainda combina com *.dll.");
      break;
    case check_step::user_data:
      if (any(findings, problem::no_user_data_folder))
        add(L"Verifique o perfil deste usuário do Windows.");
      if (any(findings, problem::too_many_entries)) {
        add(L"Apague arquivos antigos até a pasta ter menos de " + thousands(max_entries) +
            L" entradas.");
        add(where_the_entries_are(result));
      }
      if (any(findings, problem::missing))
        add(L"Feche os programas que estejam mexendo nesta pasta e rode o diagnóstico de novo.");
      if (any(findings, problem::reparse_point) || any(findings, problem::forbidden_file_type))
        add(L"Apague os itens indicados acima.");
      // Three kinds of finding call for cleaning by hand, and together they get this closing
      // sentence just once.
      if (any(findings, problem::too_many_entries) || any(findings, problem::reparse_point) ||
          any(findings, problem::forbidden_file_type))
        add(L"Reinstalar o cliente nunca limpa a pasta de dados do usuário.");
      break;
  }
  return text;
}

std::wstring problems(std::size_t count) {
  return std::to_wstring(count) + (count == 1 ? L" problema" : L" problemas");
}

}  // namespace

std::wstring problems_found(std::size_t count) {
  return count == 0 ? L"nenhum problema." : problems(count);
}

std::wstring step_summary(const inspection& result, check_step step) {
  const inspection::step_findings& s = result.step(step);
  // The findings are tested too, because those reported before the first step begins are kept
  // under the first step while it is still unexamined; they must not read as "não verificado".
  if (s.findings.empty() && !s.examined) return L"não verificado.";
  // When the folder's location could not be learnt there is a finding, so that case goes on to the
  // count below and does not pass for a folder that merely does not exist.
  if (s.findings.empty() && step == check_step::user_data && !result.user_data_exists)
    return L"a pasta não existe; não há nada a verificar.";
  return problems_found(s.findings.size());
}

// Counts the findings of all steps together, so one finding anywhere turns the verdict to a
// refusal.
std::wstring verdict_line(const inspection& result) {
  return result.launcher_would_start() ? std::wstring(L"Resultado: o launcher iniciaria o cliente.")
                                       : L"Resultado: o launcher recusaria esta instalação (" +
                                             problems(result.problem_count()) + L").";
}

std::wstring release_lines() {
  // Server and name are tested by their first character, so neither pointer may be null. An empty
  // server is stated in words, while an empty name simply leaves its line out.
  std::wstring text =
      L"Servidor dos arquivos do cliente: " +
      (*release_server ? std::wstring(release_server)
                       : L"nenhum (este diagnóstico não baixa arquivos do cliente)") +
      newline;
  if (*release_name) text += L"Versão do cliente: " + std::wstring(release_name) + newline;
  return text;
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
  text += release_lines();
  if (no_release_file(result))
    text += std::wstring(newline) +
            L"Esta pasta não parece ser uma instalação do Vornaxel RPG: nenhum dos arquivos do "
            L"cliente está nela." +
            newline +
            L"Para verificar uma instalação, copie este programa para a pasta do jogo e rode-o lá, "
            L"ou dê a pasta do jogo como argumento: \"Vornaxel RPG - Diagnostico.com\" "
            L"\"D:\\Jogos\\Vornaxel RPG\"." +
            newline;

  for (std::size_t i = 0; i < check_step_count; ++i) {
    // The index serves as the step itself, so the enumerators must run from 0 without gaps, in the
    // order the report shows them.
    const check_step step = static_cast<check_step>(i);
    const inspection::step_findings& s = result.step(step);
    text += newline;
    text += step_heading(step) + L": " + step_summary(result, step) + newline;
    for (const recorded_finding& f : s.findings) {
      // The bound is the whole folder's: the entry it stopped at is any one.
      const std::wstring& entry =
          f.what == problem::too_many_entries ? result.user_data_dir : f.entry;
      // A finding about no entry, such as an unreadable module path, shows its reason alone,
      // without a stray colon.
      text += L"  - " + (entry.empty() ? L"" : entry + L": ") + reason(f) + newline;
    }
    if (!s.findings.empty()) text += L"  O que fazer: " + advice(result, step) + newline;
  }

  text += newline;
  text += verdict_line(result);
  return text + newline;
}
