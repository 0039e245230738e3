/*
 * Converts full Windows paths between their plain and "\\?\" spellings and tests them for names
 * that Win32 would read as something else. It works on the text alone and opens nothing on disk.
 * The walk over folders and the trimmed-name test both start where the root ends, so a server or
 * share name is not taken for a folder.
 */
#include "diagnostic/mending/path_forms.h"

#include <algorithm>

#include "verify/lower.h"

namespace {

bool starts_with(const std::wstring& text, const wchar_t* start) {
  return text.compare(0, std::char_traits<wchar_t>::length(start), start) == 0;
}

bool is_drive(const std::wstring& path, std::size_t at) {
  return path.size() > at + 1 && path[at + 1] == L':' &&
         ((path[at] >= L'A' && path[at] <= L'Z') || (path[at] >= L'a' && path[at] <= L'z'));
}

bool has_device_prefix(const std::wstring& path) {
  return starts_with(path, L"\\\\?\\") || starts_with(path, L"\\\\.\\");
}

// Needs a path that has passed has_device_prefix: substr throws when the path is shorter than four
// characters.
bool names_unc(const std::wstring& path) { return lower(path.substr(4, 4)) == L"unc\\"; }

}  // namespace

std::size_t root_length(const std::wstring& path) {
  // Past the component that begins at `from`, and past its separator.
  const auto past_component = [&](std::size_t from) {
    const std::size_t separator = path.find(L'\\', from);
    return separator == std::wstring::npos ? path.size() : separator + 1;
  };
  if (path.size() >= 2 && path[1] == L':') return path.size() > 2 && path[2] == L'\\' ? 3 : 2;
  // "\\?\" and "\\.\" name a device, "UNC" among them, then its folders.
  if (has_device_prefix(path)) {
    // Skips server and share, which start at 8, after "\\?\UNC\"; if the share is absent, the root
    // is the whole path.
    if (names_unc(path)) return past_component(past_component(8));
    return past_component(4);
  }
  if (starts_with(path, L"\\\\")) return past_component(past_component(2));
  return starts_with(path, L"\\") ? 1 : 0;
}

std::vector<std::wstring> way_to(const std::wstring& path) {
  const std::size_t root = root_length(path);
  if (root == 0) return {};
  std::vector<std::wstring> way{path.substr(0, root)};
  // A doubled separator just after the root adds no step, and a path ending in a separator already
  // got its last folder here.
  for (std::size_t end = path.find(L'\\', root); end != std::wstring::npos;
       end = path.find(L'\\', end + 1))
    if (end > root) way.push_back(path.substr(0, end));
  if (path.size() > root && path.back() != L'\\') way.push_back(path);
  return way;
}

std::wstring plain_form(const std::wstring& path) {
  if (!has_device_prefix(path)) return path;
  if (is_drive(path, 4)) return path.substr(4);
  if (names_unc(path)) return L"\\\\" + path.substr(8);
  return path;
}

std::wstring verbatim_form(const std::wstring& path) {
  if (starts_with(path, L"\\\\?\\")) return path;
  const std::wstring plain = plain_form(path);
  if (is_drive(plain, 0)) return L"\\\\?\\" + plain;
  // A device path that is neither drive nor share still has its prefix in `plain`, and comes back
  // unchanged.
  if (starts_with(plain, L"\\\\") && !has_device_prefix(plain))
    return L"\\\\?\\UNC\\" + plain.substr(2);
  return path;
}

bool has_trimmed_name(const std::wstring& path) {
  // With no separator, npos + 1 wraps to 0, so the whole path counts as the last name.
  const std::size_t last = path.find_last_of(L'\\') + 1;
  for (std::size_t end = root_length(path); end < last;) {
    const std::size_t next = path.find(L'\\', end);
    if (next > end && path[next - 1] == L'.') return true;
    end = next + 1;
  }
  return last < path.size() && (path.back() == L'.' || path.back() == L' ');
}

bool has_device_name(const std::wstring& path) {
  // Windows reads the name up to its first full stop or colon, without the
  // spaces at its end.
  std::wstring name = lower(path.substr(path.find_last_of(L'\\') + 1));
  // "nul.tar.gz" is cut to "nul"; with neither mark, min turns npos into the full length.
  name.resize(std::min(name.find_first_of(L".:"), name.size()));
  while (!name.empty() && name.back() == L' ') name.pop_back();
  for (const wchar_t* device : {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$"})
    if (name == device) return true;
  // Exactly four characters, so "com10" is an ordinary name.
  if (name.size() != 4 || (name.compare(0, 3, L"com") != 0 && name.compare(0, 3, L"lpt") != 0))
    return false;
  const wchar_t digit = name[3];
  return (digit >= L'0' && digit <= L'9') || digit == L'\u00b9' || digit == L'\u00b2' ||
         digit == L'\u00b3';
}
