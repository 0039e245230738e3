/*
 * Reads a file in blocks through a sha256_stream and returns the digest text, or reports one
 * finding and returns nothing. A sink that throws from a report unwinds through here, and the
 * handles are released on the way.
 */
#include "verify/file_digest.h"

#include <vector>

#include "os/handles.h"
#include "verify/sha256_stream.h"

namespace {
constexpr DWORD read_size = 65536;
}

std::optional<std::string> file_sha256_hex(const std::wstring& path, findings& found,
                                           problem if_unopened) {
  // Others may read the file while it is hashed, but not change it.
  const file_handle file{os.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (!file) {
    found.report({if_unopened, path});
    return std::nullopt;
  }
  // For the CNG calls, which return their status. A failed open or read leaves the status at 0, so
  // the sink looks at the last error instead.
  const auto failed = [&](NTSTATUS status) {
    found.report({problem::unreadable, path, nullptr, status});
    return std::nullopt;
  };

  // Declared after the file, so released before it.
  NTSTATUS status = 0;
  sha256_stream digest(status);
  if (!nt_success(status)) return failed(status);

  std::vector<UCHAR> read_buffer(read_size);
  for (;;) {
    DWORD byte_count = 0;
    if (!os.ReadFile(file.get(), read_buffer.data(), read_size, &byte_count, nullptr)) {
      found.report({problem::unreadable, path});
      return std::nullopt;
    }
    // A successful read of 0 bytes is the end of the file: 150000 bytes arrive as 65536, 65536,
    // 18928 and then 0. An empty file stops at once and gets the digest of no data.
    if (byte_count == 0) break;
    status = digest.add(read_buffer.data(), byte_count);
    if (!nt_success(status)) return failed(status);
    found.hashed(path, byte_count);
  }
  std::string text;
  status = digest.finish(text);
  if (!nt_success(status)) return failed(status);
  return text;
}
