#include "diagnostic/mending/restore/download.h"

#include <cwchar>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic/mending/restore/certificate_problem.h"
#include "os/network_handles.h"
#include "os/syscalls.h"

namespace {

// The request being made, for cancel_downloads to close from
// another thread; once it has, its owner must not close it again.
std::mutex reading_lock;
HINTERNET reading = nullptr;
bool cancelled = false;

bool is_cancelled() {
  const std::lock_guard<std::mutex> hold(reading_lock);
  return cancelled;
}

// While it lives, `request` is the one cancel_downloads closes; should it
// have, the handle is released without being closed again.
class cancellable {
 public:
  explicit cancellable(internet_handle& request) : request_(request) {
    const std::lock_guard<std::mutex> hold(reading_lock);
    reading = request_.get();
  }
  ~cancellable() {
    const std::lock_guard<std::mutex> hold(reading_lock);
    if (reading != request_.get()) request_.release();
    reading = nullptr;
  }
  cancellable(const cancellable&) = delete;
  cancellable& operator=(const cancellable&) = delete;

 private:
  internet_handle& request_;
};

// Read a quarter of a MiB at a time: WinHTTP under Wine moves a third more
// than with 64 KiB, and a stall, which loses what a read had taken in,
// loses little.
constexpr DWORD read_size = 256 * 1024;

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

// The address cut into the parts WinHTTP connects with.
struct address {
  std::wstring host, path;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  bool secure = false;
};

std::optional<address> cut(const wchar_t* url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!net.WinHttpCrackUrl(url, 0, 0, &parts)) return std::nullopt;
  address where;
  where.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  where.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  where.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  where.port = parts.nPort;
  where.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return where;
}

// A header's value as text; none when the response has no such header.
std::optional<std::wstring> header(HINTERNET request, DWORD which) {
  wchar_t text[128];
  DWORD length = sizeof text;
  if (!net.WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, text, &length,
                               WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return std::wstring(text, length / sizeof(wchar_t));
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

class transfer {
 public:
  transfer(HINTERNET session, std::uint64_t size, download_sink& sink, transfer_progress* progress)
      : session_(session), size_(size), sink_(sink), progress_(progress) {}

  // Fetches from `received_` on. A server that answers a Range with the
  // whole file ends the run with restart_wanted() set, once the run's own
  // handles are closed: the sink then starts again, and so does the run.
  download_result run(const wchar_t* url) {
    restart_wanted_ = false;
    const std::optional<address> where = cut(url);
    // The build takes nothing but https:// addresses.
    if (!where || !where->secure) return {download_outcome::insecure, os.GetLastError()};
    where_ = &*where;
    const internet_handle connection{
        net.WinHttpConnect(session_, where->host.c_str(), where->port, 0)};
    if (!connection) return {download_outcome::no_connection, os.GetLastError()};
    connection_ = connection.get();
    download_result result{download_outcome::broken};
    while (attempts_ < download_attempts) {
      ++attempts_;
      if (!attempt_once(result) || restart_wanted_) return result;
    }
    return result;
  }

  bool restart_wanted() const { return restart_wanted_; }
  void restarted() {
    received_ = 0;
    if (progress_) progress_->received(0);
  }

 private:
  // One request; false when it settles the download, true when it broke off
  // and may go on from `received_`.
  bool attempt_once(download_result& result) {
    if (is_cancelled()) return settle(result, download_outcome::cancelled);
    internet_handle request{net.WinHttpOpenRequest(
        connection_, L"GET", where_->path.c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)};
    if (!request) return settle(result, download_outcome::no_connection, os.GetLastError());
    const cancellable while_asked(request);
    if (received_ > 0) {
      const std::wstring range = L"Range: bytes=" + std::to_wstring(received_) + L"-";
      if (!net.WinHttpAddRequestHeaders(request.get(), range.c_str(), static_cast<DWORD>(-1),
                                        WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return settle(result, download_outcome::no_connection, os.GetLastError());
    }
    if (!net.WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !net.WinHttpReceiveResponse(request.get(), nullptr)) {
      const DWORD error = os.GetLastError();
      if (is_cancelled()) return settle(result, download_outcome::cancelled);
      return failed_request(result, error);
    }

    DWORD status = 0;
    DWORD length = sizeof status;
    if (!net.WinHttpQueryHeaders(
            request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
            WINHTTP_HEADER_NAME_BY_INDEX, &status, &length, WINHTTP_NO_HEADER_INDEX))
      return broke_off(result, os.GetLastError());
    if (status == HTTP_STATUS_NOT_FOUND || status == HTTP_STATUS_GONE)
      return settle(result, download_outcome::not_published, status);
    if (status == HTTP_STATUS_PARTIAL_CONTENT && received_ > 0) {
      const std::optional<std::wstring> range = header(request.get(), WINHTTP_QUERY_CONTENT_RANGE);
      if (!range || !is_rest_of_file(*range, received_, size_))
        return settle(result, download_outcome::wrong_size);
    } else if (status == HTTP_STATUS_OK) {
      // The whole file, whatever was asked: it starts again from its first byte.
      if (received_ > 0) {
        restart_wanted_ = true;
        return true;
      }
    } else {
      return settle(result, download_outcome::server_error, status);
    }
    // A body announced longer or shorter than the rest is never read.
    if (const std::optional<std::wstring> announced =
            header(request.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
      const std::optional<std::uint64_t> bytes = number(*announced);
      if (!bytes || *bytes != size_ - received_)
        return settle(result, download_outcome::wrong_size);
    }
    return read_body(request.get(), result);
  }

  bool read_body(HINTERNET request, download_result& result) {
    buffer_.resize(read_size);
    for (;;) {
      DWORD got = 0;
      // Under Wine a read fills the whole buffer before it returns, or
      // fails having delivered nothing: only what it delivered counts.
      const BOOL read = net.WinHttpReadData(request, buffer_.data(), read_size, &got);
      if (is_cancelled()) return settle(result, download_outcome::cancelled);
      if (!read) return broke_off(result, os.GetLastError());
      // The end of the body, or a connection that dropped: WinHTTP tells
      // them apart by no error, only the count does.
      if (got == 0) {
        if (received_ == size_) return settle(result, download_outcome::complete);
        return broke_off(result, 0);
      }
      if (got > size_ - received_) return settle(result, download_outcome::wrong_size);
      if (!sink_.write(buffer_.data(), got))
        return settle(result, download_outcome::unwritable, sink_.error());
      received_ += got;
      if (progress_) progress_->received(received_);
    }
  }

  bool failed_request(download_result& result, DWORD error) {
    // Once bytes have arrived, the certificate has been accepted: a secure
    // channel that fails on a later try broke off with the connection.
    if (secure_failure(error) && received_ == 0)
      return settle(result, certificate_problem(connection_, where_->path, where_->host), error);
    if (error == ERROR_WINHTTP_REDIRECT_FAILED)
      return settle(result, download_outcome::redirected_to_http, error);
    // A server that cannot be reached at all is no break-off.
    if (received_ == 0) return settle(result, download_outcome::no_connection, error);
    return broke_off(result, error);
  }

  bool broke_off(download_result& result, DWORD error) {
    result = {download_outcome::broken, error};
    return true;
  }

  static bool settle(download_result& result, download_outcome outcome, DWORD code = 0) {
    result = {outcome, code};
    return false;
  }

  const HINTERNET session_;
  const std::uint64_t size_;
  download_sink& sink_;
  transfer_progress* const progress_;
  const address* where_ = nullptr;
  HINTERNET connection_ = nullptr;
  std::uint64_t received_ = 0;
  int attempts_ = 0;
  bool restart_wanted_ = false;
  std::vector<BYTE> buffer_;
};

}  // namespace

download_result download(HINTERNET session, const wchar_t* url, std::uint64_t size,
                         download_sink& sink, transfer_progress* progress) {
  transfer fetch(session, size, sink, progress);
  for (;;) {
    const download_result result = fetch.run(url);
    if (!fetch.restart_wanted()) return result;
    if (!sink.restart()) return {download_outcome::unwritable, sink.error()};
    fetch.restarted();
  }
}

void cancel_downloads() {
  const std::lock_guard<std::mutex> hold(reading_lock);
  cancelled = true;
  if (reading) net.WinHttpCloseHandle(reading);
  reading = nullptr;
}

void allow_downloads() {
  const std::lock_guard<std::mutex> hold(reading_lock);
  cancelled = false;
}
