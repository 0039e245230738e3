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
constexpr DWORD read_back_size = 256 * 1024;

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

bool is_hex_digit(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// The digest a temporary file's name holds, when the name is exactly one
// of a family's; an empty string otherwise.
std::string digest_of(const std::wstring& name) {
  const std::size_t start = std::wcslen(name_start), end = std::wcslen(name_end);
  if (name.size() < start + digest_length + end || name.compare(0, start, name_start) != 0 ||
      name.compare(name.size() - end, end, name_end) != 0)
    return {};
  std::string digest;
  for (std::size_t i = start; i < start + digest_length; ++i) {
    if (!is_hex_digit(name[i])) return {};
    digest += static_cast<char>(name[i]);
  }
  const std::wstring number =
      name.substr(start + digest_length, name.size() - end - start - digest_length);
  if (!number.empty() && (number.size() != 2 || number[0] != L'-' || number[1] < L'2' ||
                          number[1] > L'0' + temporary_names))
    return {};
  return digest;
}

bool is_plain_file(DWORD attributes) {
  return !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// What a run of the diagnostic may have left: a plain file it could write.
// A read-only one is someone else's, though Wine opens it for writing when
// the program runs as root.
bool is_leftover(DWORD attributes) {
  return is_plain_file(attributes) && !(attributes & FILE_ATTRIBUTE_READONLY);
}

}  // namespace

std::wstring temporary_name(const char* digest, int number) {
  std::wstring name = name_start + std::wstring(digest, digest + std::strlen(digest));
  if (number > 1) name += L"-" + std::to_wstring(number);
  return name + name_end;
}

temporary_file::temporary_file(const std::wstring& folder, const std::wstring& folder_final_path,
                               const char* digest, std::uint64_t size)
    : folder_(folder) {
  for (int number = 1; number <= temporary_names; ++number)
    if (take(folder_final_path, temporary_name(digest, number), size) || !blocked_) break;
  if (!file_) {
    if (blocked_) path_ = path_in(folder, temporary_name(digest).c_str());
    return;
  }
  // Heard only while the file lives.
  handler_set_ = os.SetConsoleCtrlHandler(on_interrupt, TRUE) != FALSE;
  set_interruptible(file_.get());
  // The other names of its family hold nothing this run needs.
  const std::string own(digest);
  remove_leftover_temporary_files(folder, folder_final_path,
                                  [&](std::string_view of) { return of == own; });
}

// Takes `name`: made new, or a leftover of this very file gone on from;
// false with blocked_ set when something else stands there, without it
// when the folder refuses the file altogether.
bool temporary_file::take(const std::wstring& folder_final_path, const std::wstring& name,
                          std::uint64_t size) {
  path_ = path_in(folder_, name.c_str());
  blocked_ = false;
  file_.reset(os.CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file_) return start_hash();
  error_ = os.GetLastError();
  // Whatever stands there, a link too, even one that Wine shows no call
  // (a Unix link to nothing), refuses a file made new.
  if (error_ != ERROR_FILE_EXISTS && error_ != ERROR_ALREADY_EXISTS) return false;
  blocked_ = true;
  // Opened as the entry itself and for writing, shared for reading only:
  // no folder, and nothing another program holds, opens so.
  file_.reset(os.CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file_) return false;
  DWORD error = 0;
  const std::optional<entry_identity> identity = identify_open(file_.get(), error);
  // A link leads elsewhere: under Wine a Unix link to a file opens as that
  // file, whose final path is its own.
  if (!identity || !is_leftover(identity->attributes) ||
      !same_final_path(identity->final_path, path_in(folder_final_path, name.c_str()))) {
    file_.reset();
    return false;
  }
  blocked_ = false;
  return go_on_from_leftover(size);
}

// A part of this very file that a killed run left: its bytes are read back
// and hashed, and the download goes on from its end. One longer than the
// file is no part of it, and starts again empty.
bool temporary_file::go_on_from_leftover(std::uint64_t size) {
  LARGE_INTEGER zero{}, end{};
  const bool sized = os.SetFilePointerEx(file_.get(), zero, &end, FILE_END) != FALSE;
  if (sized && static_cast<std::uint64_t>(end.QuadPart) <= size &&
      os.SetFilePointerEx(file_.get(), zero, nullptr, FILE_BEGIN) && start_hash()) {
    std::vector<BYTE> buffer(read_back_size);
    for (;;) {
      DWORD got = 0;
      if (!os.ReadFile(file_.get(), buffer.data(), read_back_size, &got, nullptr) ||
          written_ + got > size || !nt_success(hash_->add(buffer.data(), got)))
        break;
      if (got == 0) return true;
      written_ += got;
    }
  }
  // What cannot be read back and hashed is no part to go on from: it is
  // this file's all the same, and starts again empty.
  if (restart()) return true;
  file_.reset();
  return false;
}

bool temporary_file::start_hash() {
  hash_.reset();
  NTSTATUS status = 0;
  hash_.emplace(status);
  if (nt_success(status)) return true;
  hash_.reset();
  error_ = ERROR_GEN_FAILURE;
  return false;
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
  return start_hash();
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

temporary_file::placing temporary_file::place(const std::wstring& path) {
  if (!file_) return placing::refused;
  BY_HANDLE_FILE_INFORMATION written{};
  if (!os.FlushFileBuffers(file_.get()) || !os.GetFileInformationByHandle(file_.get(), &written)) {
    error_ = os.GetLastError();
    return placing::refused;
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
  if (!placed_) return placing::refused;
  // Under Wine a Unix process may rename the file away and put another
  // under its name before the rename, which then moves that other one:
  // the place must now hold the very file this handle wrote.
  DWORD error = 0;
  const std::optional<entry_identity> there = identify(path, error);
  const bool same =
      there && there->volume_serial == written.dwVolumeSerialNumber &&
      there->file_index == (std::uint64_t{written.nFileIndexHigh} << 32 | written.nFileIndexLow);
  file_.reset();
  if (same) return placing::placed;
  error_ = there ? 0 : error;
  return placing::unproven;
}

std::uint64_t leftover_bytes(const std::wstring& folder, const char* digest, std::uint64_t size) {
  WIN32_FIND_DATAW entry;
  const std::wstring path = path_in(folder, temporary_name(digest).c_str());
  const find_handle found{os.FindFirstFileW(path.c_str(), &entry)};
  if (!found || !is_leftover(entry.dwFileAttributes)) return 0;
  const std::uint64_t bytes = std::uint64_t{entry.nFileSizeHigh} << 32 | entry.nFileSizeLow;
  return bytes <= size ? bytes : 0;
}

void remove_leftover_temporary_files(
    const std::wstring& folder, const std::wstring& folder_final_path,
    const std::function<bool(std::string_view digest)>& removable) {
  WIN32_FIND_DATAW entry;
  const std::wstring pattern =
      path_in(folder, (std::wstring(name_start) + L"*" + name_end).c_str());
  const find_handle listing{os.FindFirstFileW(pattern.c_str(), &entry)};
  if (!listing) return;
  do {
    // The pattern matches 8.3 names too; only the long name counts.
    const std::string digest = digest_of(entry.cFileName);
    if (digest.empty() || !removable(digest) || !is_leftover(entry.dwFileAttributes)) continue;
    const std::wstring path = path_in(folder, entry.cFileName);
    // A file another run still writes is shared for reading only, and
    // refuses this opening.
    const file_handle leftover{os.CreateFileW(
        path.c_str(), DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (!leftover) continue;
    DWORD error = 0;
    const std::optional<entry_identity> identity = identify_open(leftover.get(), error);
    if (!identity || !is_leftover(identity->attributes) ||
        !same_final_path(identity->final_path, path_in(folder_final_path, entry.cFileName)))
      continue;
    mark_for_deletion(leftover.get());
  } while (os.FindNextFileW(listing.get(), &entry));
}
