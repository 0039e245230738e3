#include "diagnostic/mending/restore/restore.h"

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

// Whether another program holds the file open without letting it be
// deleted, as a running game holds its data. The shell would refuse to
// move it on Windows; under Wine it would move it all the same.
bool held_open(const std::wstring& path) {
  const file_handle probe{os.CreateFileW(
      path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  return !probe && os.GetLastError() == ERROR_SHARING_VIOLATION;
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

}  // namespace

release_restore::release_restore(const inspection& found, const checked_folders& folders,
                                 const move_guard& guard, transfer_progress* progress)
    : found_(found), folders_(folders), guard_(guard), progress_(progress) {}

std::optional<restore_result> release_restore::prepare(std::uint64_t total) {
  if (folders_.install_dir)
    remove_leftover_temporary_files(found_.install_dir, folders_.install_dir->final_path);
  ULARGE_INTEGER available{};
  if (!os.GetDiskFreeSpaceExW(path_in(found_.install_dir, L"").c_str(), &available, nullptr,
                              nullptr))
    return failed(restore_outcome::unwritable, os.GetLastError());
  if (available.QuadPart < total) {
    restore_result result = failed(restore_outcome::not_enough_space, ERROR_DISK_FULL);
    result.missing_bytes = total - available.QuadPart;
    return result;
  }
  DWORD error = 0;
  session_.reset(open_https_session(error));
  if (!session_) return failed(restore_outcome::no_session, error);
  return std::nullopt;
}

restore_result release_restore::restore(const restore_item& item) {
  const protected_file& file = protected_files[item.file];
  if (!as_reported(item)) return failed(restore_outcome::changed);
  const bool replaces = item.old != restore_item::place::empty;
  if (replaces && held_open(item.path))
    return failed(restore_outcome::unwritable, ERROR_SHARING_VIOLATION);

  temporary_file download_to(found_.install_dir, file.digest);
  if (!download_to.made()) return failed(restore_outcome::unwritable, download_to.error());
  {
    const fetching_scope shown(progress_, item.path, file.size);
    const download_result fetched =
        download(session_.get(), release_file_urls[item.file], file.size, download_to, progress_);
    if (fetched.outcome != download_outcome::complete) {
      restore_result result =
          failed(fetched.outcome == download_outcome::unwritable ? restore_outcome::unwritable
                                                                 : restore_outcome::download_failed,
                 fetched.code);
      result.download = fetched;
      if (fetched.code == ERROR_DISK_FULL || fetched.code == ERROR_HANDLE_DISK_FULL)
        result.missing_bytes = file.size - download_to.written();
      return result;
    }
  }
  const std::optional<std::string> digest = download_to.digest();
  if (!digest) return failed(restore_outcome::unwritable, download_to.error());
  if (download_to.written() != file.size || *digest != file.digest)
    return failed(restore_outcome::wrong_content);

  restore_result result{restore_outcome::restored};
  if (replaces) {
    if (held_open(item.path)) return failed(restore_outcome::unwritable, ERROR_SHARING_VIOLATION);
    const repair_item old{item.path, item.old == restore_item::place::folder, false, file.name};
    result.move = move_to_recycle_bin(old, guard_);
    if (result.move.outcome != move_outcome::moved) {
      result.outcome = restore_outcome::old_entry_kept;
      return result;
    }
    result.old_entry_in_bin = true;
  }
  if (!download_to.place(item.path)) {
    result.outcome = restore_outcome::place_taken;
    result.code = download_to.error();
  }
  return result;
}
