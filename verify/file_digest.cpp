#include "verify/file_digest.h"

#include <array>
#include <vector>

#include "os/handles.h"

namespace {

constexpr DWORD read_size = 65536;
constexpr ULONG digest_size = 32;

// Success and informational statuses are not negative; warnings and errors are.
bool nt_success(NTSTATUS status) { return status >= 0; }

// Each handle is taken only from a call that succeeded, so a failed call
// leaves nothing to release.
BCRYPT_ALG_HANDLE open_sha256_provider(NTSTATUS& status) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  status = os.BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  return nt_success(status) ? provider : nullptr;
}

BCRYPT_HASH_HANDLE create_hash(BCRYPT_ALG_HANDLE provider, std::vector<UCHAR>& hash_object,
                               NTSTATUS& status) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = os.BCryptCreateHash(provider, &hash, hash_object.data(),
                               static_cast<ULONG>(hash_object.size()), nullptr, 0, 0);
  return nt_success(status) ? hash : nullptr;
}

}  // namespace

std::optional<std::string> file_sha256_hex(const std::wstring& path, findings& found,
                                           problem if_unopened) {
  // Declared first so that they are freed last: the hash object lives in
  // hash_object, which must outlive the hash, and every handle is released
  // before any buffer is freed.
  std::vector<UCHAR> hash_object;
  std::vector<UCHAR> read_buffer;
  std::array<UCHAR, digest_size> digest{};

  // Others may read the file while it is hashed, but not change it.
  const file_handle file{os.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (!file) {
    found.report({if_unopened, path});
    return std::nullopt;
  }
  const auto failed = [&](NTSTATUS status) {
    found.report({problem::unreadable, path, nullptr, status});
    return std::nullopt;
  };

  NTSTATUS status = 0;
  const algorithm_provider_handle provider{open_sha256_provider(status)};
  if (!nt_success(status)) return failed(status);

  ULONG object_length = 0;
  ULONG byte_count = 0;
  status = os.BCryptGetProperty(provider.get(), BCRYPT_OBJECT_LENGTH,
                                reinterpret_cast<PUCHAR>(&object_length), sizeof object_length,
                                &byte_count, 0);
  if (!nt_success(status)) return failed(status);
  hash_object.resize(object_length);
  read_buffer.resize(read_size);

  const hash_handle hash{create_hash(provider.get(), hash_object, status)};
  if (!nt_success(status)) return failed(status);

  for (;;) {
    if (!os.ReadFile(file.get(), read_buffer.data(), read_size, &byte_count, nullptr)) {
      found.report({problem::unreadable, path});
      return std::nullopt;
    }
    if (byte_count == 0) break;
    status = os.BCryptHashData(hash.get(), read_buffer.data(), byte_count, 0);
    if (!nt_success(status)) return failed(status);
    found.hashed(path, byte_count);
  }
  status = os.BCryptFinishHash(hash.get(), digest.data(), digest_size, 0);
  if (!nt_success(status)) return failed(status);

  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest_size);
  for (const UCHAR byte : digest) {
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0x0f];
  }
  return text;
}
