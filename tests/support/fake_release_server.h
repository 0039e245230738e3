#pragma once

#include <windows.h>

#include <winhttp.h>

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <set>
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
//
// A call that blocks (an answer that never comes, a body that stalls) ends
// as Windows ends it, when its request handle is closed from another
// thread, failing with ERROR_WINHTTP_OPERATION_CANCELLED; or, with
// `blocked_calls_outlive_close`, as Wine does, only once the test calls
// release_blocked() (the server's end releases them too, and waits for them).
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
    // The first `refusals` requests fail to send with this error, as a
    // server that restarts refuses connections for a while.
    int refusals = 0;
    DWORD refusal = ERROR_WINHTTP_CANNOT_CONNECT;
    std::wstring location{};  // a 3xx's Location
    bool silent = false;      // the answer's head never comes
    // The body stops, the connection open, after this many bytes; npos: never.
    std::size_t stall_after = std::string::npos;
  };
  struct request {
    std::wstring url;
    std::wstring range;  // the Range header's value, if one was sent
    std::wstring verb;
  };

  fake_release_server();
  ~fake_release_server();
  fake_release_server(const fake_release_server&) = delete;
  fake_release_server& operator=(const fake_release_server&) = delete;

  // The answer for the release file in row `file` of protected_files.
  answer& file(std::size_t row);
  // The answer for any other address, such as a redirect's target.
  answer& at(const std::wstring& url) { return answers_[url]; }
  // Every request fails to send with this error (12029: nothing listens).
  DWORD send_error = 0;
  bool blocked_calls_outlive_close = false;

  // Ends every blocked call, and waits until a call is blocked (for a test
  // that cancels one): whether one was, within `ms`.
  void release_blocked();
  bool wait_for_blocked_call(DWORD ms);

  const std::vector<request>& requests() const { return requests_; }
  std::size_t open_handles() const { return open_.size(); }

 private:
  struct handle_state;
  friend struct fake_network_calls;

  // Blocks the calling thread until `request` is closed (or, as under Wine,
  // released); false, with the error the call then fails with.
  BOOL block(HINTERNET request);

  network_table saved_;
  std::map<std::wstring, answer> answers_;  // by address
  std::vector<request> requests_;
  std::map<HINTERNET, handle_state*> open_;
  unsigned serial_ = 0;

  std::mutex blocking_lock_;
  std::condition_variable blocking_changed_;
  std::set<HINTERNET> closed_;
  int blocked_ = 0;
  bool released_ = false;
};
