// The least a restore can do to fetch one release file: one WinHTTP GET of
// an HTTPS address with the diagnostic's session options (automatic proxy,
// TLS 1.2 or 1.3, the same bounded waits, no redirect to http://), the body
// read 256 KiB at a time, every byte hashed with CNG and written with
// WriteFile to a new file, and nothing else: no retry, no Range, no size or
// digest check, no rename. The address and the new file come as the
// command-line tail with a "|" (which neither holds) between them:
//   bench_bare_download.exe https://localhost:PORT/<sha256>|Z:\path\to\new-file
// The required-work variant also does what every restoring run of the
// diagnostic must do beside the download: the two shell calls, hashing the
// release files present in the new file's folder before (the checks that
// find what to restore) and all nine after (the checks that every repair
// runs again), with the same CNG calls; and it places the file as a restore
// must, written to a temporary file beside it, flushed to disk, then
// renamed into place through its own handle.
// Exit code 0 when a 200's whole body was written and hashed (and, in the
// variant, placed and the release hashed), 1 otherwise.
#include <windows.h>
#include <bcrypt.h>
#include <winhttp.h>

#include <array>
#include <string>
#include <vector>

#include "bench/command_tail.h"
#include "bench/shell_start.h"
#ifdef VORNAXEL_BENCH_REQUIRED_WORK
#include <cstring>

#include "bench/release_hash.h"
#endif

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace {

constexpr DWORD read_size = 256 * 1024;
constexpr int wait_ms = 30000;

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

HINTERNET open_session() {
  const HINTERNET session = WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session) return nullptr;
  if ((set_dword(session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                 WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) ||
       set_dword(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) &&
      WinHttpSetTimeouts(session, wait_ms, wait_ms, wait_ms, wait_ms) &&
      set_dword(session, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, wait_ms) &&
      set_dword(session, WINHTTP_OPTION_REDIRECT_POLICY,
                WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP))
    return session;
  WinHttpCloseHandle(session);
  return nullptr;
}

// The body of a 200, hashed and written as it arrives.
bool fetch(HINTERNET request, HANDLE file) {
  DWORD status = 0;
  DWORD length = sizeof status;
  if (!WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                          0, 0) ||
      !WinHttpReceiveResponse(request, nullptr) ||
      !WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &length,
                           WINHTTP_NO_HEADER_INDEX) ||
      status != HTTP_STATUS_OK)
    return false;

  bool ok = false;
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ULONG object_length = 0;
  ULONG byte_count = 0;
  std::vector<UCHAR> hash_object;
  std::vector<BYTE> buffer(read_size);
  std::array<UCHAR, 32> digest{};
  if (BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
      BCryptGetProperty(provider, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_length),
                        sizeof object_length, &byte_count, 0) >= 0) {
    hash_object.resize(object_length);
    if (BCryptCreateHash(provider, &hash, hash_object.data(), object_length, nullptr, 0, 0) >= 0) {
      for (;;) {
        DWORD got = 0;
        if (!WinHttpReadData(request, buffer.data(), read_size, &got)) break;
        if (got == 0) {
          ok = BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0) >= 0;
          break;
        }
        DWORD wrote = 0;
        if (!WriteFile(file, buffer.data(), got, &wrote, nullptr) || wrote != got) break;
        if (BCryptHashData(hash, buffer.data(), got, 0) < 0) break;
      }
    }
  }
  if (hash) BCryptDestroyHash(hash);
  if (provider) BCryptCloseAlgorithmProvider(provider, 0);
  return ok;
}

#ifdef VORNAXEL_BENCH_REQUIRED_WORK
// Hashes every release file that the folder holds, as the checks before a
// restore do; the one to be restored is absent.
void hash_present_files(const std::wstring& folder) {
  std::array<UCHAR, bare::digest_size> digest{};
  for (const wchar_t* name : bare::release_files) bare::hash_file(folder + L'\\' + name, digest);
}

// Flushed, then renamed into place by the handle that wrote it; the
// rename refuses an entry already there.
bool place(HANDLE file, const std::wstring& path) {
  if (!FlushFileBuffers(file)) return false;
  const std::size_t name_bytes = path.size() * sizeof(wchar_t);
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(rename->FileName, path.c_str(), name_bytes);
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}
#endif

bool download(const std::wstring& url, const std::wstring& path) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return false;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  const std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);

#ifdef VORNAXEL_BENCH_REQUIRED_WORK
  const std::wstring written = path + L".tmp";
  const DWORD access = GENERIC_WRITE | DELETE;
#else
  const std::wstring& written = path;
  const DWORD access = GENERIC_WRITE;
#endif
  const HANDLE file = CreateFileW(written.c_str(), access, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  HINTERNET connection = nullptr, request = nullptr;
  if (const HINTERNET session = open_session()) {
    if ((connection = WinHttpConnect(session, host.c_str(), parts.nPort, 0)) &&
        (request = WinHttpOpenRequest(connection, L"GET", object.c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      WINHTTP_FLAG_SECURE)))
      ok = fetch(request, file);
    if (request) WinHttpCloseHandle(request);
    if (connection) WinHttpCloseHandle(connection);
    WinHttpCloseHandle(session);
  }
#ifdef VORNAXEL_BENCH_REQUIRED_WORK
  ok = ok && place(file, path);
#endif
  CloseHandle(file);
  return ok;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR tail, int) {
  shell_start();
  const std::wstring given = command_tail_path(tail);
  const auto bar = given.find(L'|');
  if (bar == std::wstring::npos) return 1;
  const std::wstring path = given.substr(bar + 1);
#ifdef VORNAXEL_BENCH_REQUIRED_WORK
  const std::wstring folder = path.substr(0, path.rfind(L'\\'));
  hash_present_files(folder);
  return download(given.substr(0, bar), path) && bare::hash_release(folder) ? 0 : 1;
#else
  return download(given.substr(0, bar), path) ? 0 : 1;
#endif
}
