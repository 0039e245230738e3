#include "diagnostic/mending/restore/download.h"

#include <algorithm>
#include <cwchar>
#include <optional>
#include <string>

#include "diagnostic/mending/restore/certificate_problem.h"
#include "diagnostic/mending/restore/request_worker.h"
#include "os/network_handles.h"
#include "os/syscalls.h"

download_timing download_waits;

namespace {

bool secure_failure(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return true;
    default: return false;
  }
}

// An answer that came but cannot be read: Wine takes a "100 Continue"
// before the answer, and any line that is no status line, for an invalid
// answer; and a flood of header lines, which Wine does not bound, ends in
// its running out of memory.
bool unreadable(DWORD error) {
  return error == ERROR_WINHTTP_INVALID_SERVER_RESPONSE ||
         error == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW || error == ERROR_OUTOFMEMORY;
}

// No answer in time: WinHTTP's timeout, or, under Wine, the socket's own.
bool timed_out(DWORD error) { return error == ERROR_WINHTTP_TIMEOUT || error == WSAETIMEDOUT; }

// A server restarting, or behind a proxy that has lost it for a moment.
bool passing_status(DWORD status) {
  return status == HTTP_STATUS_BAD_GATEWAY || status == HTTP_STATUS_SERVICE_UNAVAIL ||
         status == HTTP_STATUS_GATEWAY_TIMEOUT;
}

bool redirect_status(DWORD status) {
  return status == HTTP_STATUS_MOVED || status == HTTP_STATUS_REDIRECT ||
         status == HTTP_STATUS_REDIRECT_METHOD || status == HTTP_STATUS_REDIRECT_KEEP_VERB ||
         status == HTTP_STATUS_PERMANENT_REDIRECT;
}

// The address cut into the parts WinHTTP connects with.
struct address {
  std::wstring host, path;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  bool secure = false;
};

std::optional<address> cut(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!net.WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) return std::nullopt;
  address where;
  where.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  where.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  where.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  where.port = parts.nPort;
  where.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return where;
}

// Where a Location sends the request from `from`: an address of its own, a
// path on the same server, or a path beside the one asked for.
std::optional<address> redirected(const address& from, const std::wstring& location) {
  if (location.find(L"://") != std::wstring::npos) return cut(location);
  const std::wstring server = L"https://" + from.host + L":" + std::to_wstring(from.port);
  if (location.rfind(L"//", 0) == 0) return cut(L"https:" + location);
  if (location.rfind(L"/", 0) == 0) return cut(server + location);
  return cut(server + from.path.substr(0, from.path.rfind(L'/') + 1) + location);
}

// A header's value as text; none when the response has no such header.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  std::wstring text(2048, L'\0');
  DWORD length = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (!net.WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &length,
                               WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  text.resize(length / sizeof(wchar_t));
  return text;
}

// A whole decimal number, and nothing else.
std::optional<std::uint64_t> number(const std::wstring& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const wchar_t digit : text) {
    if (digit < L'0' || digit > L'9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(digit - L'0');
  }
  return value;
}

// "bytes FIRST-LAST/SIZE", exactly the rest of the file from `from` on.
bool is_rest_of_file(const std::wstring& range, std::uint64_t from, std::uint64_t size) {
  const std::wstring expected = L"bytes " + std::to_wstring(from) + L"-" +
                                std::to_wstring(size - 1) + L"/" + std::to_wstring(size);
  return range == expected;
}

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return net.WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

class transfer {
 public:
  transfer(HINTERNET session, const address& where, std::uint64_t size, download_sink& sink,
           transfer_progress* progress, cancellation& cancel)
      : session_(session),
        origin_(where),
        size_(size),
        sink_(sink),
        progress_(progress),
        cancel_(cancel),
        received_(sink.written()),
        furthest_(received_) {}

  download_result run() {
    if (received_ > 0 && progress_) progress_->resumed(received_);
    DWORD paused = 0, pause = download_waits.first_pause_ms;
    for (bool first = true;; first = false) {
      if (!first && received_ > 0 && progress_) progress_->resumed(received_);
      const std::uint64_t furthest_before = furthest_;
      const try_end end = attempt();
      if (end == try_end::restart) {
        // The whole file again, once this try's handles are closed.
        if (!sink_.restart()) return {download_outcome::unwritable, sink_.error()};
        received_ = 0;
        if (progress_) progress_->resumed(0);
        continue;
      }
      if (end == try_end::settled) return result_;
      // Any byte further than the file ever got gives the server its whole
      // patience again.
      if (furthest_ > furthest_before) {
        paused = 0;
        pause = download_waits.first_pause_ms;
      }
      if (paused >= download_waits.patience_ms) return result_;
      if (!wait(pause)) return {download_outcome::cancelled};
      paused += std::max<DWORD>(pause, 1);  // a pause of none still counts
      pause = std::min(pause * 2, download_waits.longest_pause_ms);
    }
  }

 private:
  enum class try_end { settled, failed, restart };

  // Counts the pause down a second at a time, for whoever shows it.
  bool wait(DWORD ms) {
    for (DWORD left = ms; left > 0;) {
      if (progress_) progress_->waiting((left + 999) / 1000);
      const DWORD step = std::min<DWORD>(left, (left - 1) % 1000 + 1);
      if (!cancel_.pause(step)) return false;
      left -= step;
    }
    if (progress_) progress_->waiting(0);
    return !cancel_.cancelled();
  }

  // One try: the request, its redirects, its body. All of its handles,
  // its thread's too, are closed when it ends.
  try_end attempt() {
    if (cancel_.cancelled()) return settle(download_outcome::cancelled);
    request_worker worker(cancel_);
    if (!worker.started()) return settle(download_outcome::no_session, worker.error());
    address where = origin_;
    for (int redirects = 0;; ++redirects) {
      const internet_handle connection{
          net.WinHttpConnect(session_, where.host.c_str(), where.port, 0)};
      if (!connection) return settle(download_outcome::no_session, os.GetLastError());
      internet_handle request{net.WinHttpOpenRequest(
          connection.get(), L"GET", where.path.c_str(), nullptr, WINHTTP_NO_REFERER,
          WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
      if (!request) return settle(download_outcome::no_session, os.GetLastError());
      // Each request on a connection of its own: a connection kept open
      // between files is one that the server may close while it idles,
      // and the next file would fail on it.
      if (!set_dword(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_KEEP_ALIVE))
        return settle(download_outcome::no_session, os.GetLastError());
      // Windows refuses a longer head with this bound; Wine ignores it,
      // and there only the deadline bounds a flood of header lines.
      set_dword(request.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, most_header_bytes);
      if (received_ > 0) {
        const std::wstring range = L"Range: bytes=" + std::to_wstring(received_) + L"-";
        if (!net.WinHttpAddRequestHeaders(request.get(), range.c_str(), static_cast<DWORD>(-1),
                                          WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
          return settle(download_outcome::no_session, os.GetLastError());
      }
      const request_worker::call_result sent =
          worker.send(request, true, download_waits.head_deadline_ms);
      if (sent.end == request_worker::ending::cancelled) return settle(download_outcome::cancelled);
      if (sent.end == request_worker::ending::deadline)
        return fail(download_outcome::no_answer, ERROR_WINHTTP_TIMEOUT);
      if (!sent.ok) return failed_request(sent.error, connection.get(), where, worker);

      DWORD status = 0;
      DWORD length = sizeof status;
      if (!net.WinHttpQueryHeaders(
              request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
              WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX))
        return fail(broken_or_unreachable(), os.GetLastError());
      if (redirect_status(status)) {
        const std::optional<std::wstring> location = header(request.get(), WINHTTP_QUERY_LOCATION);
        if (!location) return settle(download_outcome::server_error, status);
        const std::optional<address> next = redirected(where, *location);
        if (!next || !next->secure) return settle(download_outcome::redirected_to_http, status);
        if (redirects == most_redirects) return settle(download_outcome::too_many_redirects);
        where = *next;
        continue;
      }
      return answered(request, status, worker);
    }
  }

  try_end answered(internet_handle& request, DWORD status, request_worker& worker) {
    if (status == HTTP_STATUS_NOT_FOUND || status == HTTP_STATUS_GONE)
      return settle(download_outcome::not_published, status);
    // The proxy answers in the server's place when it wants a login, which
    // the diagnostic never gives: the server was never asked.
    if (status == HTTP_STATUS_PROXY_AUTH_REQ) return settle(download_outcome::proxy_login, status);
    if (passing_status(status)) return fail(download_outcome::server_error, status);
    if (status == HTTP_STATUS_PARTIAL_CONTENT && received_ > 0) {
      const std::optional<std::wstring> range = header(request.get(), WINHTTP_QUERY_CONTENT_RANGE);
      if (!range || !is_rest_of_file(*range, received_, size_))
        return settle(download_outcome::wrong_size);
    } else if (status == HTTP_STATUS_OK) {
      // The whole file, whatever was asked: it starts again from its first byte.
      if (received_ > 0) return try_end::restart;
    } else {
      return settle(download_outcome::server_error, status);
    }
    // A body announced longer or shorter than the rest is never read.
    if (const std::optional<std::wstring> announced =
            header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
      const std::optional<std::uint64_t> bytes = number(*announced);
      if (!bytes || *bytes != size_ - received_) return settle(download_outcome::wrong_size);
    }
    return read_body(request, worker);
  }

  try_end read_body(internet_handle& request, request_worker& worker) {
    for (;;) {
      // Under Wine a read fills the whole buffer before it returns, or
      // fails having delivered nothing: only what it delivered counts.
      const request_worker::call_result read = worker.read(request);
      if (read.end != request_worker::ending::returned) return settle(download_outcome::cancelled);
      if (!read.ok) return fail(download_outcome::broken, read.error);
      // The end of the body, or a connection that dropped: WinHTTP tells
      // them apart by no error, only the count does.
      if (read.got == 0) {
        if (received_ == size_) return settle(download_outcome::complete);
        return fail(download_outcome::broken, 0);
      }
      if (read.got > size_ - received_) return settle(download_outcome::wrong_size);
      if (!sink_.write(worker.buffer(), read.got))
        return settle(download_outcome::unwritable, sink_.error());
      received_ += read.got;
      furthest_ = std::max(furthest_, received_);
      if (progress_) progress_->received(received_);
      // Between two reads, a cancel stops it.
      if (cancel_.cancelled()) return settle(download_outcome::cancelled);
    }
  }

  try_end failed_request(DWORD error, HINTERNET connection, const address& where,
                         request_worker& worker) {
    // Once bytes have arrived, the certificate has been accepted: a secure
    // channel that fails on a later try broke off with the connection.
    if (secure_failure(error) && received_ == 0) {
      const download_outcome why = certificate_problem(connection, where.path, where.host, worker,
                                                       download_waits.head_deadline_ms);
      if (why == download_outcome::no_answer) return fail(why, ERROR_WINHTTP_TIMEOUT);
      return settle(why, error);
    }
    if (unreadable(error)) return settle(download_outcome::unreadable_answer, error);
    if (timed_out(error)) return fail(download_outcome::no_answer, error);
    return fail(broken_or_unreachable(), error);
  }

  // A connection that fails, for a file that has had bytes, broke off.
  download_outcome broken_or_unreachable() const {
    return furthest_ > 0 ? download_outcome::broken : download_outcome::unreachable;
  }

  // The try failed for a reason that may pass: it may be tried again.
  try_end fail(download_outcome outcome, DWORD code) {
    result_ = {outcome, code};
    return try_end::failed;
  }
  try_end settle(download_outcome outcome, DWORD code = 0) {
    result_ = {outcome, code};
    return try_end::settled;
  }

  const HINTERNET session_;
  const address origin_;
  const std::uint64_t size_;
  download_sink& sink_;
  transfer_progress* const progress_;
  cancellation& cancel_;
  std::uint64_t received_;  // held by the sink
  std::uint64_t furthest_;  // the most the sink has ever held
  download_result result_{download_outcome::broken};
};

}  // namespace

download_result download(HINTERNET session, const wchar_t* url, std::uint64_t size,
                         download_sink& sink, transfer_progress* progress, cancellation& cancel) {
  const std::optional<address> where = cut(url);
  // The build takes nothing but https:// addresses.
  if (!where || !where->secure) return {download_outcome::insecure, os.GetLastError()};
  transfer fetch(session, *where, size, sink, progress, cancel);
  return fetch.run();
}
