/*
 * Builds the text shown after bad arguments as one string: the error, the usage lines, what
 * release_lines() gives, then the exit codes. It only assembles text; diagnose() pairs it with the
 * standard error stream and exit code 2.
 */
#include "diagnostic/diagnosis/usage_text.h"

#include "diagnostic/report/report_text.h"

namespace {
const wchar_t* const newline = L"\r\n";
}

std::wstring usage_text(const std::wstring& error) {
  static const wchar_t* const usage[] = {
      L"Uso: \"Vornaxel RPG - Diagnostico.com\" [PASTA_DA_INSTALAÇÃO] [--dados PASTA_DE_DADOS] "
      L"[--reparar]",
      L"Verifica a instalação do Vornaxel RPG como o launcher a verifica e mostra cada problema.",
      L"  PASTA_DA_INSTALAÇÃO     a pasta do cliente (padrão: a pasta deste programa)",
      L"  --dados PASTA_DE_DADOS  outra pasta de dados do usuário",
      L"                          (padrão: %APPDATA%\\OTClientV8\\VornaxelOficial)",
      L"  --reparar               move para a Lixeira, sem perguntar, o que pode ser tirado",
      L"                          com segurança, baixa de novo do servidor do jogo os arquivos",
      L"                          do cliente que faltam ou foram alterados, quando esta versão",
      L"                          tem um servidor, e verifica tudo de novo",
  };
  // The same numbers that verdict() and diagnose() give, so a change there must be made here too.
  static const wchar_t* const exit_codes[] = {
      L"Código de saída: 0 se o launcher iniciaria o cliente (depois do reparo, se houve),",
      L"1 se recusaria, 2 se os argumentos estão errados.",
  };
  // The error may span several lines, as the one about quotation marks does, but comes without a
  // final line break.
  std::wstring text = error + newline;
  for (const wchar_t* line : usage) text += std::wstring(line) + newline;
  text += release_lines();
  for (const wchar_t* line : exit_codes) text += std::wstring(line) + newline;
  return text;
}
