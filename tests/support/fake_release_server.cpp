/*
 * Stands in for WinHTTP in tests by filling the `net` function table with static functions that
 * answer from scripted data. Opening a session, a connection and a request each makes a fake
 * handle with its own state; sending picks the answer by address, and header queries and reads
 * then work from that choice. The functions reach the one live server through a file-level
 * pointer, so they may run only between its construction and destruction. Calls scripted to hang
 * wait on a condition variable, which closing a handle or releasing the server wakes.
 */
#include "tests/support/fake_release_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <stdexcept>

#include "diagnostic/mending/release_urls.h"
#include "tests/support/fixture_files.h"
#include "verify/protected_files.h"

namespace {

fake_release_server* active = nullptr;

// Fake handles sit far above the small values the system hands out, and
// apart from the journal's fake client handles.
constexpr std::uintptr_t handle_base = 0xFB000000u;

}  // namespace

// One type serves sessions, connections and requests: a session leaves everything empty, a
// connection fills only the host, and a request copies that host so it doesn't depend on its
// connection staying open.
struct fake_release_server::handle_state {
  std::wstring host;
  std::wstring verb;
  std::wstring path;   // a request's
  std::wstring range;  // its Range header's value
  // Stays null until a send finds a scripted answer, so an unknown address gives a 404 with no
  // headers or body.
  const answer* serving = nullptr;
  // `from` is an offset into the whole body, while `sent` and `limit` count only the bytes this
  // request delivers.
  std::size_t from = 0, sent = 0, limit = std::string::npos;
  DWORD status = 0;
  bool partial = false;
};

struct fake_network_calls {
  static fake_release_server& server() { return *active; }

  static HINTERNET make(std::unique_ptr<fake_release_server::handle_state> state) {
    fake_release_server& s = server();
    // The serial rises before use and isn't reset, so the first handles are 0xFB000004 and
    // 0xFB000008. A closed handle's value must not come back, because `closed_` remembers it.
    const auto handle = reinterpret_cast<HINTERNET>(handle_base + 4 * ++s.serial_);
    s.open_[handle] = state.release();
    return handle;
  }
  static fake_release_server::handle_state* state_of(HINTERNET handle) {
    const auto found = server().open_.find(handle);
    return found == server().open_.end() ? nullptr : found->second;
  }

  static HINTERNET WINAPI open(LPCWSTR, DWORD, LPCWSTR, LPCWSTR, DWORD) {
    return make(std::make_unique<fake_release_server::handle_state>());
  }
  static BOOL WINAPI close(HINTERNET handle) {
    fake_release_server& s = server();
    const auto found = s.open_.find(handle);
    if (found == s.open_.end()) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    delete found->second;
    s.open_.erase(found);
    {
      // Recording the close under the lock keeps a thread in block() from missing it between
      // testing its condition and going to sleep.
      const std::lock_guard<std::mutex> hold(s.blocking_lock_);
      s.closed_.insert(handle);
    }
    s.blocking_changed_.notify_all();
    return TRUE;
  }
  static BOOL WINAPI set_option(HINTERNET handle, DWORD, LPVOID, DWORD) {
    return state_of(handle) ? TRUE : FALSE;
  }
  static BOOL WINAPI set_timeouts(HINTERNET handle, int, int, int, int) {
    return state_of(handle) ? TRUE : FALSE;
  }
  static BOOL WINAPI ie_proxy(WINHTTP_CURRENT_USER_IE_PROXY_CONFIG* config) {
    *config = {};
    return TRUE;
  }
  static HINTERNET WINAPI connect(HINTERNET session, LPCWSTR host, INTERNET_PORT, DWORD) {
    if (!state_of(session)) return nullptr;
    auto state = std::make_unique<fake_release_server::handle_state>();
    state->host = host;
    return make(std::move(state));
  }
  static HINTERNET WINAPI open_request(HINTERNET connection, LPCWSTR verb, LPCWSTR path, LPCWSTR,
                                       LPCWSTR, LPCWSTR*, DWORD) {
    const fake_release_server::handle_state* parent = state_of(connection);
    if (!parent) return nullptr;
    auto state = std::make_unique<fake_release_server::handle_state>();
    state->host = parent->host;
    state->verb = verb ? verb : L"GET";
    state->path = path;
    return make(std::move(state));
  }
  static BOOL WINAPI add_headers(HINTERNET request, LPCWSTR headers, DWORD, DWORD) {
    fake_release_server::handle_state* state = state_of(request);
    const std::wstring text = headers;
    const std::wstring name = L"Range: ";
    // Only a single Range header is accepted. "Range: bytes=100-" stores "bytes=100-", the form
    // that send() parses.
    if (!state || text.compare(0, name.size(), name) != 0) return FALSE;
    state->range = text.substr(name.size());
    return TRUE;
  }
  static BOOL WINAPI send(HINTERNET request, LPCWSTR, DWORD, LPVOID, DWORD, DWORD, DWORD_PTR) {
    fake_release_server& s = server();
    fake_release_server::handle_state* state = state_of(request);
    if (!state) return FALSE;
    // The lookup key is always https and leaves out the port, so an address scripted through at()
    // must match this text exactly.
    const std::wstring url = L"https://" + state->host + state->path;
    // Logged before any failure is decided, so requests() also counts sends that are refused or
    // never answered.
    s.requests_.push_back({url, state->range, state->verb});
    if (s.send_error) {
      ::SetLastError(s.send_error);
      return FALSE;
    }
    const auto found = s.answers_.find(url);
    if (found == s.answers_.end()) {
      state->status = HTTP_STATUS_NOT_FOUND;
      return TRUE;
    }
    fake_release_server::answer& a = found->second;
    // The count belongs to the address, not the handle: with 2 refusals, the first two sends fail
    // and the third goes on, even when each uses a new request.
    if (a.refusals > 0) {
      --a.refusals;
      ::SetLastError(a.refusal);
      return FALSE;
    }
    // Return at once with block()'s result: closing the request from another thread frees `state`
    // while this call waits.
    if (a.silent) return s.block(request);
    // Pointing into the map is sound because std::map entries don't move when other addresses are
    // added.
    state->serving = &a;
    state->status = a.status;
    // The number starts after the six characters of "bytes=", so "bytes=40-" resumes at 40. An
    // answer scripted with another status, such as a redirect, ignores the range.
    if (a.status == HTTP_STATUS_OK && !state->range.empty() && a.honours_range) {
      // "bytes=N-"
      state->from = std::stoul(state->range.substr(6));
      state->partial = true;
      state->status = HTTP_STATUS_PARTIAL_CONTENT;
    }
    if (a.drops > 0) {
      --a.drops;
      state->limit = a.drop_after;
    }
    return TRUE;
  }
  static BOOL WINAPI receive(HINTERNET request, LPVOID) { return state_of(request) ? TRUE : FALSE; }
  static BOOL WINAPI query_headers(HINTERNET request, DWORD level, LPCWSTR, LPVOID buffer,
                                   LPDWORD length, LPDWORD) {
    const fake_release_server::handle_state* state = state_of(request);
    if (!state) return FALSE;
    if (level == (WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER)) {
      *static_cast<DWORD*>(buffer) = state->status;
      return TRUE;
    }
    // For a 100-byte body resumed at 40, the length is "60" and the content range "bytes
    // 40-99/100". Text left empty means the header is absent.
    std::wstring text;
    const std::size_t size = state->serving ? state->serving->body.size() : 0;
    if (level == WINHTTP_QUERY_LOCATION && state->serving && !state->serving->location.empty() &&
        state->status >= 300 && state->status < 400)
      text = state->serving->location;
    else if (level == WINHTTP_QUERY_CONTENT_LENGTH && state->serving &&
             state->serving->announces_length)
      text = std::to_wstring(size - state->from);
    else if (level == WINHTTP_QUERY_CONTENT_RANGE && state->partial)
      text = L"bytes " + std::to_wstring(state->from) + L"-" + std::to_wstring(size - 1) + L"/" +
             std::to_wstring(size);
    if (text.empty()) {
      ::SetLastError(ERROR_WINHTTP_HEADER_NOT_FOUND);
      return FALSE;
    }
    const DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // The buffer must also hold the terminator, but the length reported on success leaves it out:
    // "60" needs 6 bytes and reports 4.
    if (*length < bytes + sizeof(wchar_t)) {
      ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::wmemcpy(static_cast<wchar_t*>(buffer), text.c_str(), text.size() + 1);
    *length = bytes;
    return TRUE;
  }
  static BOOL WINAPI query_option(HINTERNET, DWORD, LPVOID, LPDWORD) {
    ::SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    return FALSE;
  }
  static BOOL WINAPI read(HINTERNET request, LPVOID buffer, DWORD size, LPDWORD read) {
    fake_release_server::handle_state* state = state_of(request);
    if (!state) return FALSE;
    *read = 0;
    // Success with zero bytes is how a body ends, so errors and redirects read as empty.
    if (!state->serving || state->status >= 300) return TRUE;
    const std::string& body = state->serving->body;
    const std::size_t at = state->from + state->sent;
    std::size_t count = std::min<std::size_t>(size, body.size() > at ? body.size() - at : 0);
    // A drop looks like an early end of body, not a failed call. Resumed at 40 with a limit of 25,
    // the request delivers bytes 40 to 64 and then zero.
    if (state->limit != std::string::npos)
      count = std::min(count, state->limit > state->sent ? state->limit - state->sent : 0);
    const std::size_t stall = state->serving->stall_after;
    if (stall != std::string::npos) {
      // Bytes before the stall point are delivered first, and the next read blocks. As in send(),
      // `state` may be gone once block() returns.
      if (state->sent >= stall) return server().block(request);
      count = std::min(count, stall - state->sent);
    }
    std::copy_n(body.data() + at, count, static_cast<char*>(buffer));
    state->sent += count;
    *read = static_cast<DWORD>(count);
    return TRUE;
  }
};

fake_release_server::fake_release_server() : saved_(net) {
  // Checked before `net` is touched, so a refused second server leaves the first one in place.
  if (active) throw std::logic_error("only one fake release server may be in place");
  active = this;
  const std::wstring release = release_dir();
  for (std::size_t row = 0; row < protected_files.size(); ++row)
    answers_[release_file_urls[row]].body = read_file(release + L'\\' + protected_files[row].name);
  net.WinHttpOpen = &fake_network_calls::open;
  net.WinHttpCloseHandle = &fake_network_calls::close;
  net.WinHttpSetOption = &fake_network_calls::set_option;
  net.WinHttpSetTimeouts = &fake_network_calls::set_timeouts;
  net.WinHttpGetIEProxyConfigForCurrentUser = &fake_network_calls::ie_proxy;
  net.WinHttpCrackUrl = real_net.WinHttpCrackUrl;
  net.WinHttpConnect = &fake_network_calls::connect;
  net.WinHttpOpenRequest = &fake_network_calls::open_request;
  net.WinHttpAddRequestHeaders = &fake_network_calls::add_headers;
  net.WinHttpSendRequest = &fake_network_calls::send;
  net.WinHttpReceiveResponse = &fake_network_calls::receive;
  net.WinHttpQueryHeaders = &fake_network_calls::query_headers;
  net.WinHttpQueryOption = &fake_network_calls::query_option;
  net.WinHttpReadData = &fake_network_calls::read;
}

// The order matters: blocked threads use this object's mutex and condition variable, so they must
// all have left before the members go. Handles the test left open are freed here.
fake_release_server::~fake_release_server() {
  release_blocked();
  {
    std::unique_lock<std::mutex> hold(blocking_lock_);
    blocking_changed_.wait(hold, [&] { return blocked_ == 0; });
  }
  for (const auto& handle : open_) delete handle.second;
  net = saved_;
  active = nullptr;
}

fake_release_server::answer& fake_release_server::file(std::size_t row) {
  return answers_[release_file_urls[row]];
}

BOOL fake_release_server::block(HINTERNET request) {
  std::unique_lock<std::mutex> hold(blocking_lock_);
  ++blocked_;
  blocking_changed_.notify_all();
  // The condition is tested before sleeping, so a request already closed, or a server already
  // released, returns without waiting. `released_` is never cleared, so later calls don't block
  // either.
  blocking_changed_.wait(hold, [&] {
    return released_ || (!blocked_calls_outlive_close && closed_.count(request) > 0);
  });
  --blocked_;
  // Wakes the destructor, which waits for the count to reach zero. Tests and blocked calls share
  // this condition variable, hence notify_all throughout.
  blocking_changed_.notify_all();
  ::SetLastError(ERROR_WINHTTP_OPERATION_CANCELLED);
  return FALSE;
}

void fake_release_server::release_blocked() {
  {
    const std::lock_guard<std::mutex> hold(blocking_lock_);
    released_ = true;
  }
  blocking_changed_.notify_all();
}

bool fake_release_server::wait_for_blocked_call(DWORD ms) {
  std::unique_lock<std::mutex> hold(blocking_lock_);
  // True at once if a call is already blocked, false if the time runs out first.
  return blocking_changed_.wait_for(hold, std::chrono::milliseconds(ms),
                                    [&] { return blocked_ > 0; });
}
