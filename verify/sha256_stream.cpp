/*
 * Wraps a CNG hash: the constructor opens the provider and creates the hash, add feeds it and
 * finish writes the digest as text. The caller must see a good status from the constructor before
 * calling add, and from each add before going on.
 */
#include "verify/sha256_stream.h"

#include <array>

namespace {

constexpr ULONG digest_size = 32;

// Each handle is taken only from a call that succeeded, so a failed call
// leaves nothing to release; nothing is called after a failure.
BCRYPT_ALG_HANDLE open_sha256_provider(NTSTATUS& status) {
  BCRYPT_ALG_HANDLE provider = nullptr;
  status = os.BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  return nt_success(status) ? provider : nullptr;
}

BCRYPT_HASH_HANDLE create_hash(BCRYPT_ALG_HANDLE provider, std::vector<UCHAR>& object,
                               NTSTATUS& status) {
  // The provider failed to open; its status is kept as the first failure.
  if (!nt_success(status)) return nullptr;
  ULONG object_length = 0;
  ULONG byte_count = 0;
  status =
      os.BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_length),
                           sizeof object_length, &byte_count, 0);
  if (!nt_success(status)) return nullptr;
  // The provider says how much memory its hash needs. The hash works inside this buffer from its
  // creation on, so the buffer must not be resized or freed while the hash exists.
  object.resize(object_length);
  BCRYPT_HASH_HANDLE hash = nullptr;
  status = os.BCryptCreateHash(provider, &hash, object.data(), static_cast<ULONG>(object.size()),
                               nullptr, 0, 0);
  return nt_success(status) ? hash : nullptr;
}

}  // namespace

// Members are initialised in the order they are declared, not the order written here: object_ must
// exist before create_hash resizes it, and provider_ before it is used.
sha256_stream::sha256_stream(NTSTATUS& status)
    : provider_(open_sha256_provider(status)),
      hash_(create_hash(provider_.get(), object_, status)) {}

NTSTATUS sha256_stream::add(const UCHAR* bytes, ULONG count) {
  // The CNG parameter is not const, although the call only reads the bytes.
  return os.BCryptHashData(hash_.get(), const_cast<PUCHAR>(bytes), count, 0);
}

NTSTATUS sha256_stream::finish(std::string& hex) {
  std::array<UCHAR, digest_size> digest{};
  const NTSTATUS status = os.BCryptFinishHash(hash_.get(), digest.data(), digest_size, 0);
  if (!nt_success(status)) return status;
  static constexpr char hex_digits[] = "0123456789abcdef";
  hex.clear();
  hex.reserve(2 * digest_size);
  // High half first, so the byte 0xA7 becomes "a7".
  for (const UCHAR byte : digest) {
    hex += hex_digits[byte >> 4];
    hex += hex_digits[byte & 0x0f];
  }
  return status;
}
