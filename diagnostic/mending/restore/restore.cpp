#include "diagnostic/mending/restore/restore.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "diagnostic/mending/recycle_bin.h"
#include "diagnostic/mending/release_urls.h"
#include "diagnostic/mending/restore/https_session.h"
#include "diagnostic/mending/restore/temporary_file.h"
#include "diagnostic/report/not_found.h"
#include "os/handles.h"
#include "verify/path_in.h"
#include "verify/protected_files.h"

namespace {

// Whether the place still holds what the report saw there: nothing, a file
// or a folder, and no link.
bool as_reported(const restore_item& item) {
  const DWORD attributes = os.GetFileAttributesW(item.path.c_str());
  if (item.old == restore_item::place::empty)
    return attributes == INVALID_FILE_ATTRIBUTES && not_found(os.GetLastError());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) ==
         (item.old == restore_item::place::folder);
}

// Whether something that no call shows stands at a place that seems empty.
// Under Wine a Unix link to nothing is seen neither by its attributes, nor
// by a listing, nor by an opening of the entry itself, and a rename that
// replaces nothing replaces it; but a file made new there is refused. The
// file made here, where nothing stands, goes when it is closed.
bool hidden_entry(const std::wstring& path) {
  const file_handle probe{os.CreateFileW(path.c_str(), DELETE, 0, nullptr, CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE,
                                         nullptr)};
  if (probe) return false;
  const DWORD error = os.GetLastError();
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

// Whether another program holds the file open without letting it be
// deleted, as a running game holds its data. The shell would refuse to
// move it on Windows; under Wine it would move it all the same.
bool held_open(const std::wstring& path) {
  const file_handle probe{os.CreateFileW(
      path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  return !probe && os.GetLastError() == ERROR_SHARING_VIOLATION;
}

// The mark that this file is being downloaded into this installation
// folder, for as long as its handle is open: a second diagnostic that
// finds it leaves the file to the first. Named after the folder's identity,
// whatever path names it, and the file's digest.
std::wstring download_mark_name(const entry_identity& folder, const char* digest) {
  return L"Local\\vornaxel-restore-" + std::to_wstring(folder.volume_serial) + L"-" +
         std::to_wstring(folder.file_index) + L"-" +
         std::wstring(digest, digest + std::char_traits<char>::length(digest));
}

restore_result failed(restore_outcome outcome, DWORD code = 0) {
  restore_result result{outcome};
  result.code = code;
  return result;
}

// Says a download begins and, whatever its end, that it is over.
class fetching_scope {
 public:
  fetching_scope(transfer_progress* progress, const std::wstring& path, std::uint64_t size)
      : progress_(progress) {
    if (progress_) progress_->fetching(path, size);
  }
  ~fetching_scope() {
    if (progress_) progress_->fetched();
  }
  fetching_scope(const fetching_scope&) = delete;
  fetching_scope& operator=(const fetching_scope&) = delete;

 private:
  transfer_progress* const progress_;
};

bool disk_full(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

}  // namespace

release_restore::release_restore(const inspection& found, const checked_folders& folders,
                                 const move_guard& guard, transfer_progress* progress,
                                 cancellation* cancel)
    : found_(found),
      folders_(folders),
      guard_(guard),
      progress_(progress),
      cancel_(cancel ? *cancel : own_cancel_) {}

std::optional<restore_result> release_restore::prepare(const std::vector<restore_item>& items) {
  const auto restored = [&](std::string_view digest) {
    return std::any_of(items.begin(), items.end(), [&](const restore_item& item) {
      return digest == protected_files[item.file].digest;
    });
  };
  // What a killed run left of a file to fetch now is gone on from.
  if (folders_.install_dir)
    remove_leftover_temporary_files(found_.install_dir, folders_.install_dir->final_path,
                                    [&](std::string_view digest) { return !restored(digest); });
  std::uint64_t needed = 0;
  for (const restore_item& item : items) {
    const protected_file& file = protected_files[item.file];
    needed += file.size - leftover_bytes(found_.install_dir, file.digest, file.size);
  }
  ULARGE_INTEGER available{};
  if (!os.GetDiskFreeSpaceExW(path_in(found_.install_dir, L"").c_str(), &available, nullptr,
                              nullptr))
    return failed(restore_outcome::unwritable, os.GetLastError());
  if (available.QuadPart < needed) {
    restore_result result = failed(restore_outcome::not_enough_space, ERROR_DISK_FULL);
    result.missing_bytes = needed - available.QuadPart;
    return result;
  }
  DWORD error = 0;
  session_.reset(open_https_session(error));
  if (!session_) return failed(restore_outcome::no_session, error);
  return std::nullopt;
}

restore_result release_restore::restore(const restore_item& item) {
  if (cancel_.cancelled()) return failed(restore_outcome::cancelled);
  if (!as_reported(item)) return failed(restore_outcome::changed);
  if (item.old == restore_item::place::empty && hidden_entry(item.path))
    return failed(restore_outcome::hidden_link);
  if (item.old != restore_item::place::empty && held_open(item.path))
    return failed(restore_outcome::unwritable, ERROR_SHARING_VIOLATION);
  // A mark that cannot be made marks nothing: the temporary file's sharing
  // still keeps a second writer out.
  kernel_object_handle mark;
  if (folders_.install_dir) {
    const std::wstring name =
        download_mark_name(*folders_.install_dir, protected_files[item.file].digest);
    mark.reset(os.CreateMutexW(nullptr, FALSE, name.c_str()));
    if (mark && os.GetLastError() == ERROR_ALREADY_EXISTS)
      return failed(restore_outcome::being_downloaded);
  }
  return fetch_and_place(item);
}

restore_result release_restore::fetch_and_place(const restore_item& item) {
  const protected_file& file = protected_files[item.file];
  const bool replaces = item.old != restore_item::place::empty;
  temporary_file download_to(found_.install_dir,
                             folders_.install_dir ? folders_.install_dir->final_path : L"",
                             file.digest, file.size);
  if (!download_to.made()) {
    if (!download_to.blocked()) return failed(restore_outcome::unwritable, download_to.error());
    restore_result result = failed(restore_outcome::name_blocked);
    result.entry = download_to.path();
    return result;
  }
  {
    const fetching_scope shown(progress_, item.path, file.size);
    for (bool again = false;; again = true) {
      // Bytes a killed run left that are not the release's make the whole
      // file fail: it is fetched once more from its first byte, so that
      // the line blames the server only for what the server sent.
      const bool from_leftover = !again && download_to.written() > 0;
      const download_result fetched = download(session_.get(), release_file_urls[item.file],
                                               file.size, download_to, progress_, cancel_);
      if (fetched.outcome == download_outcome::cancelled) return failed(restore_outcome::cancelled);
      if (fetched.outcome != download_outcome::complete) {
        restore_result result = failed(fetched.outcome == download_outcome::unwritable
                                           ? restore_outcome::unwritable
                                           : restore_outcome::download_failed,
                                       fetched.code);
        result.download = fetched;
        if (disk_full(fetched.code)) result.missing_bytes = file.size - download_to.written();
        return result;
      }
      const std::optional<std::string> digest = download_to.digest();
      if (!digest) return failed(restore_outcome::unwritable, download_to.error());
      if (download_to.written() == file.size && *digest == file.digest) break;
      if (!from_leftover) return failed(restore_outcome::wrong_content);
      if (!download_to.restart()) return failed(restore_outcome::unwritable, download_to.error());
      if (progress_) progress_->resumed(0);
    }
  }

  restore_result result{restore_outcome::restored};
  if (replaces) {
    if (held_open(item.path)) return failed(restore_outcome::unwritable, ERROR_SHARING_VIOLATION);
    // Once the old entry is on its way to the bin, the rename follows it.
    if (cancel_.cancelled()) return failed(restore_outcome::cancelled);
    const repair_item old{item.path, item.old == restore_item::place::folder, false, file.name};
    result.move = move_to_recycle_bin(old, guard_);
    if (result.move.outcome != move_outcome::moved) {
      result.outcome = restore_outcome::old_entry_kept;
      return result;
    }
    result.old_entry_in_bin = true;
  }
  switch (download_to.place(item.path)) {
    case temporary_file::placing::placed: break;
    case temporary_file::placing::refused:
      result.code = download_to.error();
      result.outcome = result.code == ERROR_ALREADY_EXISTS || result.code == ERROR_FILE_EXISTS
                           ? restore_outcome::place_taken
                           : restore_outcome::not_placed;
      break;
    case temporary_file::placing::unproven:
      result.outcome = restore_outcome::not_placed;
      result.code = download_to.error();
      break;
  }
  return result;
}
