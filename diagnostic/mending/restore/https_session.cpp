#include "diagnostic/mending/restore/https_session.h"

#include "os/syscalls.h"

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif
#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif

namespace {

const wchar_t* const user_agent = L"Vornaxel RPG - Diagnostico";

// Frees the strings WinHttpGetIEProxyConfigForCurrentUser hands out.
struct ie_proxy_config : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG {
  ie_proxy_config() : WINHTTP_CURRENT_USER_IE_PROXY_CONFIG{} {}
  ~ie_proxy_config() {
    for (LPWSTR text : {lpszAutoConfigUrl, lpszProxy, lpszProxyBypass})
      if (text) os.GlobalFree(text);
  }
  ie_proxy_config(const ie_proxy_config&) = delete;
  ie_proxy_config& operator=(const ie_proxy_config&) = delete;
};

// Windows 8.1 and later find the proxy themselves, the user's own settings
// and the automatic ones alike. Before, WinHTTP knows only its own machine
// setting: the user's proxy comes from the Internet Options, where one is
// named.
HINTERNET open_with_system_proxy() {
  const HINTERNET session = net.WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                            WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session || os.GetLastError() != ERROR_INVALID_PARAMETER) return session;
  ie_proxy_config user;
  if (net.WinHttpGetIEProxyConfigForCurrentUser(&user) && user.lpszProxy && *user.lpszProxy)
    return net.WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, user.lpszProxy,
                           user.lpszProxyBypass ? user.lpszProxyBypass : WINHTTP_NO_PROXY_BYPASS,
                           0);
  return net.WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, 0);
}

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
  return net.WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

}  // namespace

HINTERNET open_https_session(DWORD& error) {
  internet_handle session{open_with_system_proxy()};
  if (!session) {
    error = os.GetLastError();
    return nullptr;
  }
  // Asked for by name: Windows 7 offers TLS 1.0 alone unless told. A
  // Windows without TLS 1.3 refuses its flag, and then 1.2 alone is asked.
  const bool secure =
      set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3) ||
      set_dword(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2);
  // The receive timeout alone covers neither the handshake nor the wait for
  // the headers: without the response timeout, a silent server holds a
  // request for many minutes. Redirects are the download's to follow: for
  // WinHTTP one to http:// and one too many are the same error.
  const bool bounded =
      secure &&
      net.WinHttpSetTimeouts(session.get(), network_wait_ms, network_wait_ms, network_wait_ms,
                             network_wait_ms) &&
      set_dword(session.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, network_wait_ms) &&
      set_dword(session.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
  if (!bounded) {
    error = os.GetLastError();
    return nullptr;
  }
  return session.release();
}
