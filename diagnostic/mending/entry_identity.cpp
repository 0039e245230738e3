#include "diagnostic/mending/entry_identity.h"

#include <vector>

#include "os/handles.h"
#include "verify/lower.h"

namespace {

// FILE_FLAG_BACKUP_SEMANTICS opens a folder; FILE_FLAG_OPEN_REPARSE_POINT
// opens a link itself. Shared for everything, so that no other program
// finds the entry in use meanwhile.
HANDLE open_itself(const std::wstring& path, DWORD& error) {
  const HANDLE entry = os.CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (entry == INVALID_HANDLE_VALUE) error = os.GetLastError();
  return entry;
}

std::optional<entry_identity> volume_and_index(HANDLE entry, DWORD& error) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!os.GetFileInformationByHandle(entry, &information)) {
    error = os.GetLastError();
    return std::nullopt;
  }
  entry_identity identity;
  identity.volume_serial = information.dwVolumeSerialNumber;
  identity.file_index = std::uint64_t{information.nFileIndexHigh} << 32 | information.nFileIndexLow;
  identity.attributes = information.dwFileAttributes;
  return identity;
}

}  // namespace

std::optional<entry_identity> identify(const std::wstring& path, DWORD& error) {
  const file_handle entry{open_itself(path, error)};
  if (!entry) return std::nullopt;
  return identify_open(entry.get(), error);
}

std::optional<entry_identity> identify_at(const std::wstring& path, DWORD& error) {
  const file_handle entry{open_itself(path, error)};
  if (!entry) return std::nullopt;
  return volume_and_index(entry.get(), error);
}

std::optional<entry_identity> identify_open(HANDLE entry, DWORD& error) {
  std::optional<entry_identity> identity = volume_and_index(entry, error);
  if (!identity) return std::nullopt;

  // Too small a buffer gives back the size it needs, its null included.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        os.GetFinalPathNameByHandleW(entry, buffer.data(), static_cast<DWORD>(buffer.size()),
                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) {
      error = os.GetLastError();
      return std::nullopt;
    }
    if (length < buffer.size()) {
      identity->final_path.assign(buffer.data(), length);
      return identity;
    }
    // Grows only: a path that keeps asking for less than it was given is no answer.
    if (length <= buffer.size() || length > 32768) {
      error = ERROR_BAD_LENGTH;
      return std::nullopt;
    }
    buffer.resize(length);
  }
}

bool same_final_path(const std::wstring& a, const std::wstring& b) { return lower(a) == lower(b); }

bool final_path_within(const std::wstring& inner, const std::wstring& outer) {
  const std::wstring in = lower(inner), out = lower(outer);
  if (out.empty() || in.size() <= out.size() || in.compare(0, out.size(), out) != 0) return false;
  return out.back() == L'\\' || in[out.size()] == L'\\';
}
