#pragma once

#include <windows.h>

#include <winhttp.h>

#include <cstdint>

#include "diagnostic/mending/restore/cancellation.h"
#include "diagnostic/steps/transfer_progress.h"

// Where the bytes of a download go, as they arrive.
class download_sink {
 public:
  // The bytes it holds already, from the file's first byte on: what a
  // killed run left, or what arrived before a break.
  virtual std::uint64_t written() const = 0;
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
  no_session,             // the network could not be used at all (no handle, no thread)
  unreachable,            // the server could not be reached: its name not found, no connection
  no_answer,              // it took the request, but its answer's head did not come in time
  unreadable_answer,      // it answered with something that is no HTTP answer WinHTTP can read
  too_many_redirects,     // it sent the request on more often than a download follows
  redirected_to_http,     // it sent the request on to an address without HTTPS
  chain_incomplete,       // its certificate does not lead up to a root: it sends no whole chain
  certificate_authority,  // its certificate comes from an authority Windows does not trust
  certificate_date,       // its certificate has expired or is not valid yet
  certificate_name,       // its certificate names another server
  insecure,               // the secure connection failed otherwise
  not_published,          // the server has no such file (404, 410)
  proxy_login,            // a proxy of the player's network asked for a login (407)
  server_error,           // it answered with another status
  wrong_size,             // it sent more bytes or fewer than the file has
  broken,                 // the connection broke off, and came back no more while it waited
  unwritable,             // the sink took no more
  cancelled,              // the restore was cancelled
};

struct download_result {
  download_outcome outcome;
  DWORD code = 0;  // the system's error, or the HTTP status for server_error and proxy_login
};

// How long a download waits, and how often it tries again: the product's
// values, which only a test build shortens, before it runs.
struct download_timing {
  // After a try that fails, the next one comes after a pause: the first
  // one this long, each next one twice as long as the one before, up to
  // the longest.
  DWORD first_pause_ms = 1000;
  DWORD longest_pause_ms = 15000;
  // The file is given up once its pauses since the last byte that took it
  // further add up to this: a server that restarts, or a Wi-Fi that drops,
  // has that long to come back.
  DWORD patience_ms = 60000;
  // From a request sent to its answer's last header line, whatever the
  // system's own timeouts do.
  DWORD head_deadline_ms = 30000;
};
extern download_timing download_waits;

// The most redirects one request follows, as browsers do.
inline constexpr int most_redirects = 10;
// The most bytes of headers an answer may have: Windows' own bound.
inline constexpr DWORD most_header_bytes = 64 * 1024;

// Fetches `url` (https://) into `sink`: exactly `size` bytes, or an error,
// going on from the bytes the sink already holds. A connection that breaks
// off, a server that cannot be reached or does not answer in time, and a
// 502, 503 or 504 are tried again after a pause (download_waits); a break
// goes on from the bytes already written, asking for the rest with Range:
// a 206 whose Content-Range is that rest carries on, a 200 starts the file
// again. Redirects are followed here, to HTTPS only. A response that
// announces another size is refused before its body is read. A secure
// connection that fails is looked at again, its certificate read from an
// answer without a body, to tell the player why. `progress`, when given,
// hears how far it has got; `cancel` ends it at once.
download_result download(HINTERNET session, const wchar_t* url, std::uint64_t size,
                         download_sink& sink, transfer_progress* progress, cancellation& cancel);
