#pragma once

#include <windows.h>

#include <winhttp.h>

#include <cstdint>

#include "diagnostic/steps/transfer_progress.h"

// Where the bytes of a download go, as they arrive.
class download_sink {
 public:
  // The server sends the file again from its first byte: what was written
  // goes, and writing starts anew.
  virtual bool restart() = 0;
  virtual bool write(const BYTE* bytes, DWORD count) = 0;
  // Why the last restart or write failed: the system's error.
  virtual DWORD error() const = 0;

 protected:
  ~download_sink() = default;
};

enum class download_outcome {
  complete,               // exactly `size` bytes arrived, all written
  no_connection,          // the server could not be reached
  certificate_date,       // its certificate has expired or is not valid yet
  certificate_name,       // its certificate names another server
  certificate_authority,  // its certificate comes from an authority Windows does not trust
  insecure,               // the secure connection failed otherwise
  redirected_to_http,     // the server sent the request on to an address without HTTPS
  not_published,          // the server has no such file (404, 410)
  server_error,           // it answered with another status
  wrong_size,             // it sent more bytes or fewer than the file has
  broken,                 // the connection broke off, more often than it is tried again
  unwritable,             // the sink took no more
  cancelled,              // the player cancelled it (see cancel_downloads)
};

struct download_result {
  download_outcome outcome;
  DWORD code = 0;  // the system's error, or the HTTP status for server_error
};

// How often a download that breaks off is tried, counting the first.
inline constexpr int download_attempts = 4;

// Fetches `url` (https://) into `sink`: exactly `size` bytes, or an error.
// A connection that breaks off goes on from the bytes already written,
// asking for the rest with Range: a 206 whose Content-Range is that rest
// carries on, a 200 starts the file again. A response that announces
// another size is refused before its body is read. A secure connection
// that fails is looked at again, its certificate read without its body, to
// tell the player why. `progress`, when given, hears how many bytes have
// arrived.
download_result download(HINTERNET session, const wchar_t* url, std::uint64_t size,
                         download_sink& sink, transfer_progress* progress);

// From any thread, as the window's "Cancelar" does: the body being read is
// abandoned at once (its request is closed under it, which ends a read that
// waits on a silent server) and every download from then on ends
// `cancelled` before it asks anything, until allow_downloads.
void cancel_downloads();
void allow_downloads();
