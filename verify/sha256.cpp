#include "verify/sha256.h"

#include <array>
#include <vector>

#include "launcher/handles.h"
#include "launcher/require.h"

namespace {

constexpr DWORD read_size = 65536;
constexpr ULONG digest_size = 32;

// Success and informational statuses are not negative; warnings and errors are.
bool nt_success(NTSTATUS status) { return status >= 0; }

}  // namespace

std::string file_sha256_hex(const std::wstring& path) {
  // Others may read the file while it is hashed, but not change it.
  const file_handle file{os.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  require(bool(file));

  algorithm_provider_handle provider;
  require(nt_success(
      os.BCryptOpenAlgorithmProvider(provider.receive(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)));

  ULONG object_length = 0;
  ULONG byte_count = 0;
  require(nt_success(os.BCryptGetProperty(provider.get(), BCRYPT_OBJECT_LENGTH,
                                          reinterpret_cast<PUCHAR>(&object_length),
                                          sizeof object_length, &byte_count, 0)));

  // The hash object lives in this buffer, so it is declared before the hash
  // handle and outlives it on every way out.
  std::vector<UCHAR> hash_object(object_length);
  std::vector<UCHAR> read_buffer(read_size);
  std::array<UCHAR, digest_size> digest{};

  hash_handle hash;
  require(nt_success(os.BCryptCreateHash(provider.get(), hash.receive(), hash_object.data(),
                                         object_length, nullptr, 0, 0)));

  for (;;) {
    require(os.ReadFile(file.get(), read_buffer.data(), read_size, &byte_count, nullptr) != 0);
    if (byte_count == 0) break;
    require(nt_success(os.BCryptHashData(hash.get(), read_buffer.data(), byte_count, 0)));
  }
  require(nt_success(os.BCryptFinishHash(hash.get(), digest.data(), digest_size, 0)));

  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest_size);
  for (const UCHAR byte : digest) {
    text += hex_digits[byte >> 4];
    text += hex_digits[byte & 0x0f];
  }
  return text;
}
