#pragma once

// The least a launcher can do to hash the nine files of a release: the same
// CNG calls in the same order, the same buffer sizes and open flags, one
// provider per file, and nothing else. Shared by the bare programs that hash.
#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <string>
#include <vector>

namespace bare {

constexpr DWORD read_size = 65536;
constexpr ULONG digest_size = 32;

constexpr std::array<const wchar_t*, 9> release_files = {
    L"d3dcompiler_47.dll", L"data.zip",    L"Vornaxel RPG_dx.exe",
    L"Vornaxel RPG_gl.exe", L"Vornaxel.ico", L"LEIA-ME.txt",
    L"libEGL.dll",          L"libGLESv2.dll", L"LICENSE",
};

inline bool hash_file(const std::wstring& path, std::array<UCHAR, digest_size>& digest) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;

  bool ok = false;
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG object_length = 0;
  ULONG byte_count = 0;
  std::vector<UCHAR> hash_object;
  std::vector<UCHAR> read_buffer;
  if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
      BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_length),
                        sizeof object_length, &byte_count, 0) >= 0) {
    hash_object.resize(object_length);
    read_buffer.resize(read_size);
    if (BCryptCreateHash(provider, &hash, hash_object.data(), object_length, nullptr, 0, 0) >= 0) {
      for (;;) {
        if (!ReadFile(file, read_buffer.data(), read_size, &byte_count, nullptr)) break;
        if (byte_count == 0) {
          ok = BCryptFinishHash(hash, digest.data(), digest_size, 0) >= 0;
          break;
        }
        if (BCryptHashData(hash, read_buffer.data(), byte_count, 0) < 0) break;
      }
    }
  }
  if (hash) BCryptDestroyHash(hash);
  if (provider) BCryptCloseAlgorithmProvider(provider, 0);
  CloseHandle(file);
  return ok;
}

// Hashes the nine files of the release in folder, in the launcher's order;
// false as soon as one cannot be read or hashed.
inline bool hash_release(const std::wstring& folder) {
  std::array<UCHAR, digest_size> digest{};
  for (const wchar_t* name : release_files)
    if (!hash_file(folder + L'\\' + name, digest)) return false;
  return true;
}

}  // namespace bare
