#include "diagnostic/mending/restore/temporary_file.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "diagnostic/mending/entry_identity.h"
#include "verify/path_in.h"

namespace {

const wchar_t* const name_start = L"vornaxel-restore-";
const wchar_t* const name_end = L".tmp";
constexpr std::size_t digest_length = 64;

bool mark_for_deletion(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return os.SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                       sizeof disposition) != FALSE;
}

// Ctrl+C, Ctrl+Break or the console's closing end the program from a
// thread of their own: the file being written is then marked to go with
// the program's handles, unless it is being placed.
std::mutex interruptible_lock;
HANDLE interruptible = nullptr;

BOOL WINAPI on_interrupt(DWORD) {
  const std::lock_guard<std::mutex> hold(interruptible_lock);
  if (interruptible) mark_for_deletion(interruptible);
  return FALSE;  // and the program ends as it would have
}

void set_interruptible(HANDLE file) {
  const std::lock_guard<std::mutex> hold(interruptible_lock);
  interruptible = file;
}

bool is_temporary_name(const std::wstring& name) {
  const std::size_t start = std::wcslen(name_start), end = std::wcslen(name_end);
  if (name.size() != start + digest_length + end || name.compare(0, start, name_start) != 0 ||
      name.compare(start + digest_length, end, name_end) != 0)
    return false;
  for (std::size_t i = start; i < start + digest_length; ++i)
    if (!((name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'f')))
      return false;
  return true;
}

}  // namespace

std::wstring temporary_name(const char* digest) {
  return name_start + std::wstring(digest, digest + std::strlen(digest)) + name_end;
}

temporary_file::temporary_file(const std::wstring& folder, const char* digest)
    : path_(path_in(folder, temporary_name(digest).c_str())),
      file_(os.CreateFileW(path_.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr)) {
  if (!file_) {
    error_ = os.GetLastError();
    return;
  }
  // Heard only while the file lives.
  handler_set_ = os.SetConsoleCtrlHandler(on_interrupt, TRUE) != FALSE;
  set_interruptible(file_.get());
  NTSTATUS status = 0;
  hash_.emplace(status);
  if (!nt_success(status)) {
    error_ = ERROR_GEN_FAILURE;
    hash_.reset();
  }
}

temporary_file::~temporary_file() {
  set_interruptible(nullptr);
  if (handler_set_) os.SetConsoleCtrlHandler(on_interrupt, FALSE);
  // Released in the reverse order of their making: the hash, then the file.
  hash_.reset();
  if (file_ && !placed_) discard();
}

void temporary_file::discard() {
  // Through its own handle, which nothing can take from it; by its path,
  // once closed, should that be refused.
  const bool marked = mark_for_deletion(file_.get());
  file_.reset();
  if (!marked) os.DeleteFileW(path_.c_str());
}

bool temporary_file::restart() {
  LARGE_INTEGER start{};
  if (!file_ || !os.SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN) ||
      !os.SetEndOfFile(file_.get())) {
    error_ = file_ ? os.GetLastError() : error_;
    return false;
  }
  written_ = 0;
  hash_.reset();
  NTSTATUS status = 0;
  hash_.emplace(status);
  if (!nt_success(status)) {
    hash_.reset();
    error_ = ERROR_GEN_FAILURE;
    return false;
  }
  return true;
}

bool temporary_file::write(const BYTE* bytes, DWORD count) {
  if (!file_ || !hash_) return false;
  // A full disk may take part of a write and say so only at the next one.
  for (DWORD done = 0; done < count;) {
    DWORD wrote = 0;
    if (!os.WriteFile(file_.get(), bytes + done, count - done, &wrote, nullptr)) {
      error_ = os.GetLastError();
      return false;
    }
    if (wrote == 0) {
      error_ = ERROR_DISK_FULL;
      return false;
    }
    done += wrote;
  }
  // A hash that failed is kept until the file goes: handles are released
  // in the reverse order of their making, and the network's came after it.
  if (!nt_success(hash_->add(bytes, count))) {
    error_ = ERROR_GEN_FAILURE;
    return false;
  }
  written_ += count;
  return true;
}

std::optional<std::string> temporary_file::digest() {
  std::string hex;
  if (!hash_ || !nt_success(hash_->finish(hex))) {
    error_ = ERROR_GEN_FAILURE;
    return std::nullopt;
  }
  // It takes no more bytes: released now, before the file it hashed.
  hash_.reset();
  return hex;
}

bool temporary_file::place(const std::wstring& path) {
  if (!file_) return false;
  if (!os.FlushFileBuffers(file_.get())) {
    error_ = os.GetLastError();
    return false;
  }
  // The full path: the system reads a bare name, as it reads any relative
  // path here, against the current folder, not the file's own. With
  // ReplaceIfExists false an entry already there refuses the rename.
  const std::size_t name_bytes = path.size() * sizeof(wchar_t);
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, path.c_str(), name_bytes);
  {
    // Ctrl+C must not delete it once it may be in place.
    const std::lock_guard<std::mutex> hold(interruptible_lock);
    interruptible = nullptr;
    placed_ = os.SetFileInformationByHandle(file_.get(), FileRenameInfo, rename,
                                            static_cast<DWORD>(buffer.size())) != FALSE;
    if (!placed_) {
      error_ = os.GetLastError();
      interruptible = file_.get();
    }
  }
  if (placed_) file_.reset();
  return placed_;
}

void remove_leftover_temporary_files(const std::wstring& folder,
                                     const std::wstring& folder_final_path) {
  WIN32_FIND_DATAW entry;
  const std::wstring pattern =
      path_in(folder, (std::wstring(name_start) + L"*" + name_end).c_str());
  const find_handle listing{os.FindFirstFileW(pattern.c_str(), &entry)};
  if (!listing) return;
  do {
    // The pattern matches 8.3 names too; only the long name counts.
    if (!is_temporary_name(entry.cFileName) ||
        (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
      continue;
    const std::wstring path = path_in(folder, entry.cFileName);
    // A file another run still writes is shared for reading only, and
    // refuses this opening.
    const file_handle leftover{os.CreateFileW(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (!leftover) continue;
    DWORD error = 0;
    const std::optional<entry_identity> identity = identify_open(leftover.get(), error);
    if (!identity ||
        (identity->attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
        !same_final_path(identity->final_path, path_in(folder_final_path, entry.cFileName)))
      continue;
    mark_for_deletion(leftover.get());
  } while (os.FindNextFileW(listing.get(), &entry));
}
