/*
 * Puts the restore into Portuguese for the player: the offer with its list of files, the heading
 * of the downloads, and one line for each file's result. A result line is the item's path followed
 * by the sentence of outcome_text, which hands the outcomes with many causes on to download_text,
 * unwritable_text or the repair's move_outcome_text. Nothing here keeps state or touches the disk
 * or the network: each text comes from the items, the results and the table of protected files.
 * The three texts end in a line break, so they can be written one after another.
 */
#include "diagnostic/mending/restore/restore_text.h"

#include "diagnostic/mending/repair_text.h"
#include "diagnostic/steps/mebibytes.h"
#include "verify/protected_files.h"

namespace {

const wchar_t* const newline = L"\r\n";
constexpr std::uint64_t mebibyte = 1024 * 1024;

// Only 1 takes the singular: 0 gives "0 arquivos".
std::wstring files(std::size_t count) {
  return std::to_wstring(count) + (count == 1 ? L" arquivo" : L" arquivos");
}

// Begins with a space and ends without a full stop, so that it is added straight after a clause
// and the caller closes the sentence.
std::wstring error_text(DWORD error) { return L" (erro " + std::to_wstring(error) + L")"; }

// Whole MiB, rounded up: what must be freed is never said short.
std::wstring whole_mebibytes(std::uint64_t bytes) {
  // Adding one byte less than a MiB before the division rounds up: 1 byte gives 1 MiB, 1048576
  // bytes still give 1, and 1048577 give 2.
  return std::to_wstring((bytes + mebibyte - 1) / mebibyte) + L" MiB";
}

// The sentence that follows "ficou como estava: ", which is why each one starts in lower case. The
// meaning of `code` depends on the outcome: a system error goes through error_text, while
// not_published, proxy_login and server_error carry an HTTP status and print it as such.
std::wstring download_text(const download_result& result) {
  // Continues a clause that is still open, so what stands before it must not end in a full stop.
  const std::wstring again = L" e rode o diagnóstico de novo.";
  const std::wstring waited = L", nem depois de esperar por mais de um minuto";
  switch (result.outcome) {
    case download_outcome::complete: break;
    case download_outcome::no_session:
      return L"o Windows não deixou o diagnóstico usar a internet" + error_text(result.code) + L".";
    case download_outcome::unreachable:
      return L"não foi possível conectar ao servidor do jogo" + error_text(result.code) +
             L". Confira a conexão com a internet" + again;
    // Differs from unreachable in that the connection was made, so the player is not told to check
    // the internet.
    case download_outcome::no_answer:
      return L"o servidor do jogo aceitou a conexão, mas não respondeu a tempo" + waited +
             error_text(result.code) + L". Tente mais tarde; se continuar, avise o suporte.";
    case download_outcome::unreadable_answer:
      return L"o servidor do jogo respondeu, mas com algo que não é uma resposta que o Windows "
             L"consiga ler" +
             error_text(result.code) + L". A conexão com a internet funciona: avise o suporte.";
    case download_outcome::too_many_redirects:
      return L"o servidor do jogo mandou buscar o arquivo em outro endereço mais de " +
             std::to_wstring(most_redirects) +
             L" vezes seguidas, sem nunca mandá-lo. Avise o suporte.";
    case download_outcome::redirected_to_http:
      return L"o servidor mandou buscar o arquivo num endereço sem HTTPS, e o diagnóstico só "
             L"baixa por HTTPS. Avise o suporte.";
    case download_outcome::chain_incomplete:
      return L"o certificado do servidor do jogo não leva a uma autoridade conhecida: o servidor "
             L"não envia a cadeia inteira do certificado (falta o certificado intermediário). "
             L"Isso só se resolve no servidor: avise o suporte.";
    case download_outcome::certificate_date:
      return L"o certificado do servidor do jogo está vencido ou ainda não é válido, ou a data "
             L"deste computador está errada. Confira a data e a hora do Windows" +
             again;
    case download_outcome::certificate_name:
      return L"o certificado do servidor não é o do servidor do jogo: algo entre este "
             L"computador e a internet responde no lugar dele. Tente de outra rede ou fale com "
             L"o suporte.";
    case download_outcome::certificate_authority:
      return L"o certificado do servidor vem de uma autoridade em que este Windows não "
             L"confia. Um antivírus ou uma rede que intercepta as conexões HTTPS (de empresa, "
             L"escola ou hotel) faz isso: desative a verificação de HTTPS do antivírus ou tente "
             L"de outra rede.";
    case download_outcome::insecure:
      return L"a conexão segura com o servidor do jogo falhou" + error_text(result.code) +
             L". Tente de outra rede ou fale com o suporte.";
    case download_outcome::not_published:
      return L"o servidor do jogo não tem este arquivo (HTTP " + std::to_wstring(result.code) +
             L"): esta versão do cliente ainda não foi publicada lá. Avise o suporte, ou "
             L"reinstale o cliente oficial.";
    case download_outcome::proxy_login:
      return L"a rede deste computador passa por um proxy que pede usuário e senha (HTTP " +
             std::to_wstring(result.code) +
             L"), e o diagnóstico não faz login em proxy. Tente de outra rede, ou reinstale o "
             L"cliente oficial.";
    case download_outcome::server_error:
      return L"o servidor do jogo respondeu com um erro (HTTP " + std::to_wstring(result.code) +
             L"). Tente mais tarde.";
    case download_outcome::wrong_size:
      return L"o arquivo que o servidor mandou não é o do cliente oficial (o tamanho não "
             L"confere), e nada foi mudado. Avise o suporte.";
    case download_outcome::broken:
      // The code may be zero here, and then no number is shown, since "(erro 0)" would read as a
      // failure without a cause.
      return L"a conexão com o servidor do jogo caiu durante o download e não voltou" + waited +
             (result.code ? error_text(result.code) : std::wstring()) +
             L". Confira a conexão com a internet" + again;
    // fetch_and_place turns these two into restore outcomes of their own, and a complete download
    // is no failure, so none of the three comes here as download_failed. They are listed all the
    // same: without a default label, a compiler can warn of an outcome that has no text.
    case download_outcome::unwritable:
    case download_outcome::cancelled: break;
  }
  return L"";
}

// Why the temporary file could not be made or written.
std::wstring unwritable_text(const restore_item& item, const restore_result& result) {
  if (result.code == ERROR_DISK_FULL || result.code == ERROR_HANDLE_DISK_FULL)
    return L"o disco está cheio. Libere pelo menos " + whole_mebibytes(result.missing_bytes) +
           L" e rode o diagnóstico de novo.";
  // Made only to borrow the repair's sentences for a denied or busy entry; nothing is moved.
  const repair_item place{item.path, false, false};
  if (result.code == ERROR_ACCESS_DENIED)
    return move_outcome_text(place, {move_outcome::access_denied, result.code});
  // A sharing violation also comes from the restore's own test of the old entry, before the
  // download and again just before the move, so item.path is then the file that another program
  // holds.
  if (result.code == ERROR_SHARING_VIOLATION || result.code == ERROR_LOCK_VIOLATION)
    return move_outcome_text(place, {move_outcome::in_use, result.code});
  return L"não foi possível gravar o arquivo baixado na pasta da instalação" +
         error_text(result.code) + L".";
}

// Outcomes that start with `left` promise that the place was not touched. The others word it
// themselves: by then the old entry may be in the Recycle Bin, or the new file in place.
std::wstring outcome_text(const restore_item& item, const restore_result& result) {
  const std::wstring left = L"ficou como estava: ";
  switch (result.outcome) {
    case restore_outcome::restored:
      return std::wstring(L"baixado de novo e conferido: é o arquivo do cliente oficial.") +
             (result.old_entry_in_bin ? L" O que estava no lugar foi para a Lixeira." : L"");
    // prepare() works this shortfall out for all the files together, so it is not the size of this
    // one. With 300 MiB needed and 299.5 free, the line asks for 1 MiB.
    case restore_outcome::not_enough_space:
      return left + L"não há espaço no disco para baixar os arquivos. Libere pelo menos " +
             whole_mebibytes(result.missing_bytes) + L" e rode o diagnóstico de novo.";
    case restore_outcome::no_session:
      return left + L"o Windows não deixou o diagnóstico usar a internet" +
             error_text(result.code) + L".";
    case restore_outcome::changed:
      return left +
             L"mudou desde o relatório (apareceu ou sumiu um item no lugar). Rode o "
             L"diagnóstico de novo.";
    case restore_outcome::hidden_link:
      return left +
             L"no lugar dele há um link que o Windows não mostra (um link simbólico do Linux "
             L"para um item que não existe), e o launcher não aceita links. Apague esse link e "
             L"rode o diagnóstico de novo.";
    case restore_outcome::being_downloaded:
      return left +
             L"outro programa está baixando este arquivo agora (outro diagnóstico aberto). "
             L"Espere ele terminar e rode o diagnóstico de novo.";
    case restore_outcome::name_blocked:
      return left + L"o nome que o diagnóstico usa para baixar este arquivo está ocupado por " +
             result.entry +
             L", que não é dele (um link, uma pasta, um arquivo só de leitura ou que outro "
             L"programa está usando). Tire esse item da pasta e rode o diagnóstico de novo.";
    // "Nada foi mudado" holds because the restore looks for a cancel for the last time before it
    // moves the old entry. A later look would make this sentence false.
    case restore_outcome::cancelled:
      return left +
             L"o download foi cancelado, e nada foi mudado. Para baixar o arquivo, rode o "
             L"diagnóstico de novo.";
    case restore_outcome::unwritable: return left + unwritable_text(item, result);
    case restore_outcome::download_failed: return left + download_text(result.download);
    case restore_outcome::wrong_content:
      return left +
             L"o arquivo que o servidor mandou não é o do cliente oficial (o SHA-256 não "
             L"confere), e nada foi mudado. Avise o suporte.";
    // The braces keep `old` inside this case; without them the jumps to the later labels would
    // cross its initialization, which C++ rejects.
    case restore_outcome::old_entry_kept: {
      const repair_item old{item.path, item.old == restore_item::place::folder, false};
      return L"o que está no lugar " + move_outcome_text(old, result.move) +
             L" O arquivo baixado foi descartado.";
    }
    // The old entry may have left before the place was taken, so the player is told where to find
    // it.
    case restore_outcome::place_taken:
      return std::wstring(
                 L"outro item apareceu no lugar durante o download, e o arquivo baixado "
                 L"foi descartado.") +
             (result.old_entry_in_bin ? L" O que estava antes no lugar está na Lixeira." : L"") +
             L" Rode o diagnóstico de novo.";
    // With a code, the system's error is shown. Without one there is no error to name, and the
    // text says instead that the place holds another file than the one written.
    case restore_outcome::not_placed:
      return L"o arquivo baixado não pôde ser posto no lugar" +
             (result.code ? error_text(result.code)
                          : std::wstring(L": o que está lá agora não é o arquivo que o "
                                         L"diagnóstico gravou")) +
             L"." +
             (result.old_entry_in_bin ? L" O que estava antes no lugar está na Lixeira." : L"") +
             L" Rode o diagnóstico de novo.";
  }
  return L"";
}

}  // namespace

std::wstring restore_offer_text(const std::vector<restore_item>& items) {
  std::wstring text = L"O diagnóstico pode baixar de novo, do servidor do jogo, " +
                      files(items.size()) + L" do cliente (" + size_text(total_size(items)) +
                      L" no total):" + newline;
  // An empty place gets no addition, since nothing goes to the Recycle Bin. The size comes from
  // the same table row that total_size adds up, so the lines agree with the total above them.
  for (const restore_item& item : items) {
    text += L"  - " + item.path + L" (" + size_text(protected_files[item.file].size) + L")";
    if (item.old == restore_item::place::file) text += L"; o arquivo alterado vai para a Lixeira";
    if (item.old == restore_item::place::folder) text += L"; a pasta no lugar vai para a Lixeira";
    text += newline;
  }
  // fetch_and_place keeps this promise: it compares both the size and the digest before it touches
  // the place.
  text +=
      L"Só é aceito um arquivo idêntico ao do cliente oficial: o mesmo tamanho e o mesmo "
      L"SHA-256.";
  return text + newline;
}

std::wstring restoring_text(const std::vector<restore_item>& items) {
  // The first operand must be a std::wstring, as two plain character pointers cannot be added. The
  // line break in front sets the heading apart from what was written before.
  return std::wstring(newline) + L"Baixando " + files(items.size()) + L" do cliente (" +
         size_text(total_size(items)) + L"):" + newline;
}

std::wstring restore_result_line(const restore_item& item, const restore_result& result) {
  return L"  - " + item.path + L": " + outcome_text(item, result) + newline;
}
