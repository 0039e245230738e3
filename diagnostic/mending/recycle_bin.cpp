#include "diagnostic/mending/recycle_bin.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic/mending/held_way.h"
#include "diagnostic/mending/path_forms.h"
#include "diagnostic/report/not_found.h"
#include "os/handles.h"
#include "verify/path_in.h"

namespace {

// SHFileOperationW returns the shell's own DE_* codes as well as system
// errors; the headers do not name them.
constexpr DWORD de_operation_cancelled = 0x75;
constexpr DWORD de_access_denied_source = 0x78;

// A move to the bin, never a deletion without the player's answer: with
// FOF_NOCONFIRMATION alone, a bin that cannot take the entry (none on the
// drive, too big, or under Wine no desktop trash) means the entry is
// deleted for good without a word. FOF_WANTNUKEWARNING asks first, and
// where no one can answer, the operation is aborted and the entry stays.
constexpr FILEOP_FLAGS move_flags =
    FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_WANTNUKEWARNING | FOF_NOERRORUI | FOF_SILENT;

// Why the shell left the entry in its place.
move_result kept_by_shell(DWORD code) {
  if (code == de_access_denied_source) return {move_outcome::access_denied, code};
  // No error, or a cancel, and the entry still there: the operation was
  // aborted at the warning that the entry would be deleted for good,
  // declined or with no one to answer it, or the shell moved nothing.
  if (code == 0 || code == de_operation_cancelled || code == ERROR_CANCELLED)
    return {move_outcome::bin_refused};
  return refused(code, move_outcome::bin_refused);
}

// Only a full path, with a drive or a server, and no wildcard names the
// entry alone: the shell expands `*` and `?` to every match, and FOF_ALLOWUNDO
// holds only for a full path (a relative one is deleted for good).
bool full_without_wildcards(const std::wstring& path) {
  if (path.find_first_of(L"*?") != std::wstring::npos) return false;
  const wchar_t letter = path.empty() ? L'\0' : static_cast<wchar_t>(path[0] | 0x20);
  const bool drive =
      path.size() > 3 && letter >= L'a' && letter <= L'z' && path[1] == L':' && path[2] == L'\\';
  const bool server =
      path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'.' && path[2] != L'?';
  return drive || server;
}

// Why the shell must not be given the path, if it must not.
std::optional<move_result> not_for_the_shell(const std::wstring& path) {
  if (!full_without_wildcards(path)) return move_result{move_outcome::unsafe_path};
  if (has_trimmed_name(path)) return move_result{move_outcome::trimmed_name};
  if (has_device_name(path)) return move_result{move_outcome::device_name};
  if (path.size() > MAX_PATH - 1) return move_result{move_outcome::too_long};
  return std::nullopt;
}

// The entry at `path`, opened there, as the report saw it and as the guard
// lets it go, or why it is not; what it is, in `now`.
std::optional<move_result> changed_since_report(const repair_item& item, const std::wstring& path,
                                                const move_guard& guard,
                                                std::optional<entry_identity>& now) {
  // Wine gives the reparse-point bit of a Unix link to the attribute query
  // alone, not to the information read through a handle.
  const DWORD attributes = os.GetFileAttributesW(path.c_str());
  DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? os.GetLastError() : 0;
  now = attributes == INVALID_FILE_ATTRIBUTES ? std::nullopt : identify(path, error);
  if (!now) {
    if (not_found(error)) return move_result{move_outcome::changed};
    return refused(error, move_outcome::unqueried);
  }
  if (((attributes | now->attributes) & FILE_ATTRIBUTE_REPARSE_POINT) ||
      ((now->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != item.folder)
    return move_result{move_outcome::changed};
  if (const std::optional<move_outcome> kept = guard.refuses(item, *now)) return move_result{*kept};
  return std::nullopt;
}

// The entries of one folder, listed through a handle with their file ids:
// each entry's id, attributes and name, until `each` returns a result.
template <typename Each>
std::optional<move_result> list_folder(const std::wstring& folder, std::vector<LONGLONG>& buffer,
                                       Each each) {
  const file_handle listing{os.CreateFileW(
      folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
  if (!listing) {
    const DWORD error = os.GetLastError();
    if (not_found(error)) return move_result{move_outcome::changed};
    return refused(error, move_outcome::unlisted);
  }
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(LONGLONG));
  for (FILE_INFO_BY_HANDLE_CLASS next = FileIdBothDirectoryRestartInfo;;
       next = FileIdBothDirectoryInfo) {
    if (!os.GetFileInformationByHandleEx(listing.get(), next, buffer.data(), size)) {
      const DWORD error = os.GetLastError();
      if (error == ERROR_NO_MORE_FILES) return std::nullopt;
      return refused(error, move_outcome::unlisted);
    }
    for (auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data());;
         entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(
             reinterpret_cast<const char*>(entry) + entry->NextEntryOffset)) {
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..")
        if (const auto left = each(static_cast<std::uint64_t>(entry->FileId.QuadPart),
                                   entry->FileAttributes, name))
          return left;
      if (entry->NextEntryOffset == 0) break;
    }
  }
}

// Lists the folder's whole tree depth-first, one listing open at a time,
// entering no reparse point: the first one found, an entry that is by its
// file id a protected entry or a folder above one (reached by a second path
// that is no link, as a bind mount or a share), or a listing that fails,
// keeps the folder where it is. Below the folder, paths go in their "\\?\"
// form, which reaches any name at any depth.
std::optional<move_result> blocks_folder_move(const std::wstring& folder, const move_guard& guard) {
  std::vector<std::wstring> pending{folder};
  std::vector<LONGLONG> buffer(8192);  // 64 KiB, aligned for the entries' 64-bit fields
  while (!pending.empty()) {
    const std::wstring current = std::move(pending.back());
    pending.pop_back();
    const auto left =
        list_folder(current, buffer,
                    [&](std::uint64_t id, DWORD attributes,
                        const std::wstring& name) -> std::optional<move_result> {
                      if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
                        return move_result{move_outcome::holds_link};
                      if (guard.protects(id)) return move_result{move_outcome::holds_protected};
                      if (attributes & FILE_ATTRIBUTE_DIRECTORY)
                        pending.push_back(verbatim_form(path_in(current, name.c_str())));
                      return std::nullopt;
                    });
    if (left) return left;
  }
  return std::nullopt;
}

// What became of the entry after the shell's call, by what stands at its
// place now (`at_place`, or the error that kept it from being read), and
// whether the way or a protected entry changed meanwhile (`swapped`): only
// the very entry checked, still at its place, shows that it stayed; only a
// place found empty through the same way, with the shell's report of
// success, that it moved.
move_result what_became(const entry_identity& before, const std::optional<entry_identity>& at_place,
                        DWORD place_error, bool swapped, DWORD code, bool aborted) {
  if (at_place && at_place->same_entry(before))
    return swapped ? move_result{move_outcome::swapped_kept} : kept_by_shell(code);
  // Another entry there, or the path led elsewhere when the shell read it.
  if (at_place || swapped) return {move_outcome::swapped_unknown};
  if (!not_found(place_error)) return {move_outcome::not_verified, place_error};
  if (code != 0 || aborted) return {move_outcome::gone_unconfirmed, code};
  return {move_outcome::moved};
}

}  // namespace

move_result move_to_recycle_bin(const repair_item& item, const move_guard& guard) {
  const std::wstring path = plain_form(item.path);
  if (const auto left = not_for_the_shell(path)) return *left;
  const std::vector<way_step> way = guard.way_of(item);
  if (way.empty()) return {move_outcome::elsewhere};
  held_way held;
  if (const auto left = held.hold(way)) return *left;
  std::optional<entry_identity> before;
  if (const auto left = changed_since_report(item, path, guard, before)) return *left;
  if (item.folder) {
    if (const auto left = blocks_folder_move(path, guard)) return *left;
    // The listing took time; the folder is checked again just before it moves.
    if (const auto left = changed_since_report(item, path, guard, before)) return *left;
  }

  // A list of paths, each ended by a null, the list by one more.
  const std::wstring from = path + L'\0';
  SHFILEOPSTRUCTW operation{};
  operation.wFunc = FO_DELETE;
  operation.pFrom = from.c_str();
  operation.fFlags = move_flags;
  const DWORD code = static_cast<DWORD>(os.SHFileOperationW(&operation));
  const bool aborted = operation.fAnyOperationsAborted != FALSE;

  // The shell's word is not enough: what stands at the entry's place tells
  // what became of it, and the way, read again, and the protected entries
  // whether the path still led to the entry checked.
  DWORD place_error = 0, way_error = 0;
  const std::optional<entry_identity> at_place = identify_at(path, place_error);
  const held_way::now way_now = held.recheck(way_error);
  std::optional<lost_entry> lost = guard.lost(item);
  const bool swapped = way_now == held_way::now::changed || (lost && lost->error == 0);
  move_result result = way_now == held_way::now::unreadable && !swapped && !at_place
                           ? move_result{move_outcome::not_verified, way_error}
                           : what_became(*before, at_place, place_error, swapped, code, aborted);
  result.lost = std::move(lost);
  return result;
}
