#pragma once

#include <windows.h>

#include <winhttp.h>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "os/network_calls.h"
#include "verify/protected_files.h"

// The row of the release file `name` in protected_files, as the fake
// server's answers are kept.
inline std::size_t release_row(const wchar_t* name) {
  for (std::size_t row = 0; row < protected_files.size(); ++row)
    if (std::wstring(protected_files[row].name) == name) return row;
  throw std::logic_error("no such release file");
}

// The operator's server as a test scripts it, behind the network table:
// each address of release_file_urls serves that release file's bytes, as
// the release folder holds them, unless the test says otherwise. It never
// touches the network; addresses are cut by the real WinHttpCrackUrl,
// which only reads the text. While it lives, it stands in every WinHTTP
// entry of `net`; it puts back what was there when it goes.
class fake_release_server {
 public:
  // How one address answers.
  struct answer {
    std::string body;  // the bytes served (the whole file)
    DWORD status = HTTP_STATUS_OK;
    bool honours_range = true;  // a Range gets 206 and the rest, else 200 and everything
    bool announces_length = true;
    // The connection drops after this many bytes of the body, on the
    // first `drops` requests; npos: never.
    std::size_t drop_after = std::string::npos;
    int drops = 0;
  };
  struct request {
    std::wstring url;
    std::wstring range;  // the Range header's value, if one was sent
  };

  fake_release_server();
  ~fake_release_server();
  fake_release_server(const fake_release_server&) = delete;
  fake_release_server& operator=(const fake_release_server&) = delete;

  // The answer for the release file in row `file` of protected_files.
  answer& file(std::size_t row);
  // Every request fails to send with this error (12029: nothing listens).
  DWORD send_error = 0;

  const std::vector<request>& requests() const { return requests_; }
  std::size_t open_handles() const { return open_.size(); }

 private:
  struct handle_state;
  friend struct fake_network_calls;

  network_table saved_;
  std::map<std::wstring, answer> answers_;  // by address
  std::vector<request> requests_;
  std::map<HINTERNET, handle_state*> open_;
  unsigned serial_ = 0;
};
