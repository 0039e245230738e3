#include "diagnostic/consent.h"

#include <string>

#include "diagnostic/console_output.h"
#include "diagnostic/repair_text.h"
#include "os/syscalls.h"

namespace {

// The line typed, up to Enter, read whole, so that none of it is left for
// the wait for Enter after the report. A line longer than one read is no
// yes, and comes back empty.
std::wstring read_answer() {
  const HANDLE input = os.GetStdHandle(STD_INPUT_HANDLE);
  wchar_t chunk[256];
  DWORD read = 0;
  std::wstring answer;
  std::size_t reads = 0;
  while (os.ReadConsoleW(input, chunk, 256, &read, nullptr) && read > 0) {
    ++reads;
    answer.assign(chunk, read);
    if (answer.find_first_of(L"\r\n") != std::wstring::npos) break;
  }
  return reads == 1 ? answer : std::wstring();
}

bool is_yes(const std::wstring& answer) {
  const auto first = answer.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return false;
  const auto last = answer.find_last_not_of(L" \t\r\n");
  const std::wstring word = answer.substr(first, last - first + 1);
  return word == L"S" || word == L"s";
}

}  // namespace

bool player_agrees(const std::vector<repair_item>& items) {
  write_text(STD_OUTPUT_HANDLE, repair_offer_text(items));
  return is_yes(read_answer());
}
