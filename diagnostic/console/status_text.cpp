#include "diagnostic/console/status_text.h"

#include <windows.h>

#include <algorithm>

#include "diagnostic/steps/step_titles.h"

namespace {

std::size_t cells(wchar_t c) { return c < 0x1100 ? 1 : 2; }

// The longest start, and the longest end, of text that fit in `room` cells,
// never half of a surrogate pair.
std::wstring_view head(std::wstring_view text, std::size_t room) {
  std::size_t length = 0;
  for (std::size_t used = 0; length < text.size() && used + cells(text[length]) <= room; ++length)
    used += cells(text[length]);
  if (length > 0 && length < text.size() && IS_HIGH_SURROGATE(text[length - 1])) --length;
  return text.substr(0, length);
}

std::wstring_view tail(std::wstring_view text, std::size_t room) {
  std::size_t start = text.size();
  for (std::size_t used = 0; start > 0 && used + cells(text[start - 1]) <= room; --start)
    used += cells(text[start - 1]);
  if (start > 0 && start < text.size() && IS_LOW_SURROGATE(text[start])) ++start;
  return text.substr(start);
}

constexpr std::wstring_view ellipsis = L"...";
// Less of an entry than this tells the player nothing.
constexpr std::size_t least_of_entry = 8;

}  // namespace

std::size_t console_cells(std::wstring_view text) {
  std::size_t total = 0;
  for (const wchar_t c : text) total += cells(c);
  return total;
}

namespace {

// `base`, then the entry, in at most columns - 1 cells: the entry's path
// loses its middle first, then the entry goes altogether.
std::wstring fitted(const std::wstring& base, bool said_how_far, const std::wstring& entry,
                    unsigned columns) {
  const std::size_t room = columns > 0 ? columns - 1 : 0;
  if (entry.empty()) return std::wstring(head(base, room));

  std::wstring text = base + (said_how_far ? L" - " : L": ");
  const std::size_t used = console_cells(text);
  if (used + console_cells(entry) <= room) return text + entry;
  if (used + ellipsis.size() + least_of_entry > room) return std::wstring(head(base, room));
  // The end of a path names the file, and keeps two thirds of the room, or
  // what the file's name needs; the start names the drive and the folders.
  const std::size_t left = room - used - ellipsis.size();
  const std::size_t name = entry.find_last_of(L'\\');
  const std::size_t name_cells =
      console_cells(std::wstring_view(entry).substr(name == std::wstring::npos ? 0 : name));
  const std::size_t end_room = std::max(left - left / 3, std::min(left, name_cells));
  text += head(entry, left - end_room);
  text += ellipsis;
  text += tail(entry, end_room);
  return text;
}

}  // namespace

std::wstring status_text(const check_status& status, unsigned columns) {
  std::wstring how_far;
  if (status.percent) how_far = std::to_wstring(*status.percent) + L" %";
  if (status.entries)
    how_far =
        std::to_wstring(*status.entries) + (*status.entries == 1 ? L" entrada" : L" entradas");
  std::wstring base = step_heading(status.step);
  if (!how_far.empty()) base += L": " + how_far;
  return fitted(base, !how_far.empty(), status.entry, columns);
}

std::wstring transfer_text(const transfer_status& status, unsigned columns) {
  return fitted(L"Baixando: " + transfer_figures(status), true, status.entry, columns);
}
