/*
 * Turns the repair's data into the strings shown to the player, from the offer before a move to
 * the heading of the second report, and keeps no state. The offer is built in layers:
 * repair_offer_text joins the lines and the question, then adds what to type. Result lines work
 * alike: move_result_line wraps move_outcome_text, which picks a sentence by outcome and, for some
 * outcomes, adds result.code or a command made from the item. The small helpers give counts, codes
 * and errors one form throughout, so a change in them shows in many texts.
 */
#include "diagnostic/mending/repair_text.h"

#include <cwchar>

#include "diagnostic/mending/path_forms.h"
#include "diagnostic/mending/restore/restore_text.h"

namespace {

const wchar_t* const newline = L"\r\n";

// Zero takes the plural too: 0 gives "0 itens", 1 gives "1 item", 3 gives "3 itens".
std::wstring items(std::size_t count) {
  return std::to_wstring(count) + (count == 1 ? L" item" : L" itens");
}

// Brings its own leading space and parentheses, so it can be appended straight after a word, or
// left out whole when there is no code. 0x80070005 gives " (código 0x80070005)".
std::wstring code_text(DWORD code) {
  // "0x", at most eight hex digits and the terminator take 11 characters, so 16 are enough.
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%lX", static_cast<unsigned long>(code));
  return L" (código " + std::wstring(text) + L")";
}

// Decimal and without parentheses, unlike code_text: 5 gives "erro 5", and the caller sets the
// punctuation around it.
std::wstring error_text(DWORD error) { return L"erro " + std::to_wstring(error); }

// How to delete by hand, at a command prompt, what the shell cannot be
// given: the "\\?\" form reaches it whatever its names and length.
std::wstring delete_by_hand(const repair_item& item) {
  // A folder needs rd with /s, which also removes what is in it; a file needs del. The quotes keep
  // a path with spaces in one piece. The text closes the sentence with its full stop, so callers
  // put it last.
  return L"abra o Prompt de Comando e digite, com as aspas, " +
         std::wstring(item.folder ? L"rd /s \"" : L"del \"") + verbatim_form(item.path) +
         L"\" (ou peça ajuda ao suporte).";
}

}  // namespace

// Gives the part after the path, without a line end, which move_result_line adds. Sentences open
// with `left` only where the entry is known to have stayed; moved, swapped_unknown,
// gone_unconfirmed and not_verified must not claim that.
std::wstring move_outcome_text(const repair_item& item, const move_result& result) {
  const std::wstring left = L"ficou onde estava: ";
  // Shared by the two swapped outcomes. It has no capital and no final punctuation, because each
  // of them continues the sentence in its own way.
  const std::wstring changed_meanwhile =
      L"outro programa mudou as pastas enquanto o Windows o movia (trocou uma pasta do caminho, "
      L"criou um link ou tirou um arquivo do lugar)";
  // With no default case, a compiler that warns about unhandled enumerators can point at an
  // outcome added without its text.
  switch (result.outcome) {
    case move_outcome::moved: return L"movido para a Lixeira.";
    case move_outcome::access_denied:
      return left +
             L"o Windows negou o acesso, a pasta deve ser protegida. Feche esta janela e abra "
             L"o diagnóstico como administrador: clique nele com o botão direito e escolha "
             L"\"Executar como administrador\".";
    case move_outcome::in_use:
      return left +
             L"está em uso. Feche o jogo e os programas que possam estar usando este item, e "
             L"rode o diagnóstico de novo.";
    // A zero code drops the parenthesis, and the sentence still reads on to ", e nada foi
    // apagado".
    case move_outcome::bin_refused:
      return left + L"a Lixeira não pôde recebê-lo" +
             (result.code ? code_text(result.code) : std::wstring()) +
             L", e nada foi apagado. Se não precisar mais dele, apague-o à mão.";
    case move_outcome::changed:
      return left +
             L"mudou desde o relatório (não está mais lá, virou um link, ou era um arquivo e "
             L"agora é uma pasta, ou o contrário). Rode o diagnóstico de novo.";
    case move_outcome::holds_link:
      return left +
             L"há um link dentro desta pasta (link simbólico, junção ou outro ponto de nova "
             L"análise), e o diagnóstico nunca move um link. Veja o que há na pasta e apague à "
             L"mão o que não quiser.";
    case move_outcome::unsafe_path:
      return left +
             L"o Windows leria este caminho como outros itens (ele tem * ou ?, ou não é "
             L"completo). Apague-o à mão.";
    // The command needs the verbatim form here: through an ordinary path, a folder named "dados."
    // would be read as "dados", and the command would reach that one instead.
    case move_outcome::trimmed_name:
      return left +
             L"um nome no caminho termina com ponto ou espaço, que o Windows tira ao ler o "
             L"caminho: ele chegaria a outro item, e nem o Explorer consegue apagar este. Para "
             L"apagá-lo, " +
             delete_by_hand(item);
    case move_outcome::device_name:
      return left +
             L"o nome dele é reservado pelo Windows para um dispositivo (como CON, PRN, AUX, NUL, "
             L"COM1 ou LPT1, com qualquer extensão), e por este caminho o Windows poderia chegar "
             L"ao dispositivo e não a este item. Para apagá-lo, " +
             delete_by_hand(item);
    // MAX_PATH is 260 and counts the terminating null, so the limit shown to the player is 259
    // characters.
    case move_outcome::too_long:
      return left + L"o caminho tem mais de " + std::to_wstring(MAX_PATH - 1) +
             L" caracteres, mais do que a Lixeira aceita. Para apagá-lo, " + delete_by_hand(item);
    case move_outcome::protected_entry:
      return left +
             L"é um arquivo do cliente, um dos programas ou uma das pastas verificadas, por "
             L"outro caminho (um link, uma unidade mapeada ou um nome curto), e o diagnóstico "
             L"nunca o move.";
    case move_outcome::holds_protected:
      return left +
             L"esta pasta contém um arquivo do cliente, um dos programas ou uma das pastas "
             L"verificadas, e o diagnóstico nunca a move.";
    case move_outcome::elsewhere:
      return left +
             L"este caminho leva agora a outro item do que o relatório viu (uma pasta acima dele "
             L"virou um link, ou é outro nome de outro item). Rode o diagnóstico de novo.";
    case move_outcome::unlisted:
      return left + L"não foi possível ver tudo o que há dentro desta pasta (" +
             error_text(result.code) +
             L"), e o diagnóstico só move uma pasta depois de ver que não há link nela.";
    case move_outcome::unqueried:
      return left + L"não pôde ser consultado (" + error_text(result.code) + L").";
    // This entry stayed, but another may have gone to the bin in its place, so the text says both.
    case move_outcome::swapped_kept:
      return left + changed_meanwhile +
             L", e o Windows pode ter levado outro item para a Lixeira no lugar dele. Rode o "
             L"diagnóstico de novo.";
    case move_outcome::swapped_unknown:
      return changed_meanwhile +
             L": o diagnóstico não sabe se este item foi para a Lixeira. Procure-o no seu lugar "
             L"e na Lixeira, e rode o diagnóstico de novo.";
    // The entry's absence alone does not prove that it is in the bin, so the text sends the player
    // to look there instead of saying "movido".
    case move_outcome::gone_unconfirmed:
      return L"não está mais no seu lugar, mas o Windows não confirmou que o moveu para a "
             L"Lixeira" +
             (result.code ? code_text(result.code) : std::wstring()) + L". Procure-o na Lixeira.";
    // Here even the entry's place could not be read, so the text claims neither that it stayed nor
    // that it left, and names both places to search.
    case move_outcome::not_verified:
      return L"o diagnóstico não conseguiu ver se ele ainda está no seu lugar (" +
             error_text(result.code) + L"). Procure-o no seu lugar e na Lixeira.";
  }
  // Reached only by a value outside the cases above; the result line then ends after the path and
  // its colon.
  return L"";
}

// Either list may be empty, and its part is then left out. The closing sentence about "Restaurar"
// and the line end come in every case.
std::wstring repair_offer_lines(const std::vector<repair_item>& entries,
                                const std::vector<restore_item>& restores) {
  std::wstring text;
  if (!entries.empty()) {
    text += L"O diagnóstico pode mover para a Lixeira " + items(entries.size()) +
            L" que o launcher não aceita:" + newline;
    // A folder is marked because all its contents go with it, though they get no lines of their
    // own.
    for (const repair_item& item : entries)
      text +=
          L"  - " + item.path + (item.folder ? L" (a pasta e tudo o que há nela)" : L"") + newline;
  }
  if (!restores.empty()) text += restore_offer_text(restores);
  text += L"Nada é apagado: na Lixeira, \"Restaurar\" põe cada item de volta no seu lugar.";
  return text + newline;
}

// Expects at least one entry or restore. One entry and two restores give "Mover este item para a
// Lixeira e baixar estes arquivos?"; no entries and one restore give "Baixar este arquivo?".
std::wstring repair_question(const std::vector<repair_item>& entries,
                             const std::vector<restore_item>& restores) {
  const std::wstring move = entries.size() == 1 ? std::wstring(L"Mover este item")
                                                : L"Mover estes " + items(entries.size());
  const std::wstring download =
      restores.size() == 1 ? L"baixar este arquivo" : L"baixar estes arquivos";
  if (restores.empty()) return move + L" para a Lixeira?";
  // The phrase is in lower case to follow "e"; when it opens the question, its first letter is
  // replaced by a capital. Both forms must therefore go on starting with "b".
  if (entries.empty()) return L"B" + download.substr(1) + L"?";
  return move + L" para a Lixeira e " + download + L"?";
}

std::wstring repair_offer_text(const std::vector<repair_item>& entries,
                               const std::vector<restore_item>& restores) {
  // Tests the lists in the same order as repair_question, so that the prompt speaks of the same
  // actions as the question before it. Each text starts with a space, since the question ends at
  // its "?".
  const wchar_t* const answer =
      restores.empty()  ? L" Digite S e Enter para mover, ou só Enter para não mover nada: "
      : entries.empty() ? L" Digite S e Enter para baixar, ou só Enter para não baixar nada: "
                        : L" Digite S e Enter para fazer as duas coisas, ou só Enter para não "
                          L"mudar nada: ";
  return newline + repair_offer_lines(entries, restores) + repair_question(entries, restores) +
         answer;
}

// "Mudado" covers moves and downloads alike; "movido" is used when only moves were on offer.
std::wstring nothing_moved_text(bool anything_to_download) {
  return std::wstring(anything_to_download ? L"Nada foi mudado." : L"Nada foi movido.") + newline;
}

std::wstring nothing_repairable_text(bool could_download) {
  // One operand must be a std::wstring here: newline and the chosen text are both plain pointers,
  // which cannot be added.
  return std::wstring(newline) +
         (could_download ? L"Nenhum dos problemas acima pode ser resolvido movendo um item para "
                           L"a Lixeira ou baixando um arquivo de novo: veja o que fazer em cada "
                           L"grupo."
                         : L"Nenhum dos problemas acima pode ser resolvido movendo um item para "
                           L"a Lixeira: veja o que fazer em cada grupo.") +
         newline;
}

// Ends with the heading that the lines of move_result_line go under, such as "Movendo 3 itens para
// a Lixeira:".
std::wstring moving_text(std::size_t count) {
  // The shell asks before it deletes for good what the bin cannot take; only
  // the player's own yes there deletes anything, and the line below would
  // still read "movido".
  return std::wstring(newline) +
         (L"Se o Windows avisar que um item não cabe na Lixeira e perguntar se deve apagá-lo "
          L"de vez, responda Não: o item fica onde está.") +
         newline + L"Movendo " + items(count) + L" para a Lixeira:" + newline;
}

std::wstring move_result_line(const repair_item& item, const move_result& result) {
  return L"  - " + item.path + L": " + move_outcome_text(item, result) + newline;
}

// Keeps two cases apart: folders that were read but differ from the report's, and folders that
// could not be read. Only the second has an error to show.
std::wstring folders_changed_text(const checked_folders& now) {
  const std::wstring why =
      now.readable()
          ? std::wstring(
                L"a pasta da instalação ou a pasta de dados do usuário não é mais a "
                L"que o relatório verificou (foi trocada, movida ou virou um link)")
          : L"não foi possível ver o que são a pasta da instalação e a pasta de dados do "
            L"usuário (" +
                error_text(now.error) + L")";
  return std::wstring(newline) + L"Nada foi movido: " + why + L". Rode o diagnóstico de novo." +
         newline;
}

// Tells a loss that was seen from one that could not be checked. With a non-zero lost.error the
// entry may still be in place, so that text gives no advice on restoring it.
std::wstring lost_entry_text(const lost_entry& lost, const repair_item& moving) {
  const bool folder = lost.what == lost_entry::kind::checked_folder;
  // Kinds other than release_file and program read as a folder. `folder` also sets the Portuguese
  // gender further down: "Ela" and "a" for a folder, "Ele" and "o" for a file or program.
  const std::wstring what = (lost.what == lost_entry::kind::release_file ? L"o arquivo do cliente "
                             : lost.what == lost_entry::kind::program    ? L"o programa "
                                                                         : L"a pasta ") +
                            lost.path;
  const std::wstring after = L" depois que o Windows moveu " + moving.path + L" para a Lixeira";
  const std::wstring stopped = std::wstring(newline) + L"O diagnóstico parou: ";
  if (lost.error)
    return stopped + L"não foi possível ver se " + what + L" ainda está no seu lugar" + after +
           L" (" + error_text(lost.error) +
           L"). Nada mais foi movido. Rode o diagnóstico de novo." + newline;
  // The folder to move it back to: C:\Jogo\dados gives C:\Jogo.
  const std::wstring back_to = lost.path.substr(0, lost.path.find_last_of(L'\\'));
  // The entry may lie in the bin under the name and place of the item being moved, hence "desse
  // item". Only a lost file or program can be replaced by reinstalling, so a folder gets the
  // advice to run the diagnostic again.
  return stopped + what + L" não está mais no seu lugar" + after +
         L": outro programa mudou as pastas enquanto isso. " + (folder ? L"Ela" : L"Ele") +
         L" pode estar na Lixeira com o nome e o lugar desse item; se estiver, restaure-" +
         (folder ? L"a" : L"o") + L" e mova-" + (folder ? L"a" : L"o") + L" de volta para " +
         back_to + L". Nada mais foi movido." +
         (folder ? L" Rode o diagnóstico de novo."
                 : L" Se não achar, reinstale o cliente oficial do Vornaxel.") +
         newline;
}

// Most reasons only fill in `because` and share the closing sentence. `unreadable` returns its own
// text, since it reports a doubt about the folder, not a fact, and is the one case that uses
// why.error.
std::wstring user_data_kept_text(const std::wstring& user_data_dir, const too_wide& why) {
  std::wstring because;
  // A new reason needs its case here; without one, `because` stays empty and the sentence has a
  // gap after the colon.
  switch (why.why) {
    case too_wide::reason::drive_root:
      because = L"ela é a raiz de uma unidade ou de um compartilhamento";
      break;
    case too_wide::reason::windows: because = L"ela é a pasta do Windows ou a contém"; break;
    case too_wide::reason::program_files:
      because = L"ela é uma pasta de programas (Program Files) ou contém uma";
      break;
    case too_wide::reason::profiles:
      because = L"ela é a pasta de um usuário do Windows, ou contém uma";
      break;
    case too_wide::reason::installation: because = L"ela contém a pasta da instalação"; break;
    case too_wide::reason::unreadable:
      return std::wstring(newline) + L"Nada foi movido da pasta de dados do usuário, " +
             user_data_dir +
             L": não foi possível ver se ela contém a pasta do Windows, uma pasta de programas "
             L"ou a de um usuário (" +
             error_text(why.error) + L"). Rode o diagnóstico de novo." + newline;
  }
  return std::wstring(newline) + L"Nada foi movido da pasta de dados do usuário, " + user_data_dir +
         L": " + because +
         L", e o diagnóstico só limpa a pasta de dados do cliente. Se ela foi dada em --dados, "
         L"confira a pasta." +
         newline;
}

// The two line ends at the close leave a blank line between the heading and the report.
std::wstring recheck_heading() {
  return newline + std::wstring(L"A instalação verificada de novo, depois da reparação:") +
         newline + newline;
}
