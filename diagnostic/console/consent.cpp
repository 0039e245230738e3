/*
 * Shows a single offer covering both lists, then reduces the typed line to yes or no, with
 * anything unclear counting as no.
 */
#include "diagnostic/console/consent.h"

#include <string>

#include "diagnostic/console/answer.h"
#include "diagnostic/console/console_output.h"
#include "diagnostic/mending/repair_text.h"

namespace {

bool is_yes(const std::wstring& answer) {
  const auto first = answer.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return false;
  const auto last = answer.find_last_not_of(L" \t\r\n");
  // For " s\r\n" first and last are both 1, leaving "s"; "sim" stays whole and is refused.
  const std::wstring word = answer.substr(first, last - first + 1);
  return word == L"S" || word == L"s";
}

}  // namespace

bool player_agrees(const std::vector<repair_item>& items,
                   const std::vector<restore_item>& restores) {
  write_text(STD_OUTPUT_HANDLE, repair_offer_text(items, restores));
  return is_yes(read_answer());
}
