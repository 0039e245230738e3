/*
 * Turns a failed secure connection into one outcome in two stages: certificate_problem sends a
 * HEAD through the worker and takes the server's certificate from the request handle, then
 * from_chain sorts the chain built from it. The flags must be set before the send, and the
 * certificate queried after it, while the request is still open. A step that fails without telling
 * more ends as insecure.
 */
#include "diagnostic/mending/restore/certificate_problem.h"

#include "os/network_handles.h"

namespace {

constexpr DWORD ignore_certificate_errors =
    SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;

// The order of the tests sets which cause wins: a chain that is both expired and under an
// untrusted root gives certificate_date.
download_outcome from_chain(const CERT_CHAIN_CONTEXT& chain, const std::wstring& host) {
  const DWORD status = chain.TrustStatus.dwErrorStatus;
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return download_outcome::certificate_date;

  HTTPSPolicyCallbackData server{};
  server.cbStruct = sizeof server;
  server.dwAuthType = AUTHTYPE_SERVER;
  server.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &server;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  const bool checked = net.CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, &chain, &policy,
                                                            &verdict) != FALSE;
  // The return value only says whether the check ran; the finding is in dwError. A check that did
  // not run counts as 0, which matches no case below, so the chain's own status decides.
  const LONG error = checked ? verdict.dwError : 0;
  if (error == CERT_E_EXPIRED) return download_outcome::certificate_date;
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN || error == CERT_E_CHAINING)
    return download_outcome::chain_incomplete;
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT || error == CERT_E_UNTRUSTEDROOT)
    return download_outcome::certificate_authority;
  if (error == CERT_E_CN_NO_MATCH) return download_outcome::certificate_name;
  // Also for a chain in which neither source finds an error: the connection had failed all the
  // same.
  return download_outcome::insecure;
}

}  // namespace

download_outcome certificate_problem(HINTERNET connection, const std::wstring& path,
                                     const std::wstring& host, request_worker& worker,
                                     DWORD deadline_ms) {
  internet_handle request{net.WinHttpOpenRequest(connection, L"HEAD", path.c_str(), nullptr,
                                                 WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                 WINHTTP_FLAG_SECURE)};
  DWORD flags = ignore_certificate_errors;
  if (!request ||
      !net.WinHttpSetOption(request.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags))
    return download_outcome::insecure;
  // Sent, not received: the certificate is there once the handshake is.
  const request_worker::call_result sent = worker.send(request, false, deadline_ms);
  // After either of these two endings the worker has closed the request, so nothing more may be
  // asked of it.
  if (sent.end == request_worker::ending::cancelled) return download_outcome::cancelled;
  if (sent.end == request_worker::ending::deadline) return download_outcome::no_answer;
  if (!sent.ok) return download_outcome::insecure;
  PCCERT_CONTEXT received = nullptr;
  DWORD length = sizeof received;
  if (!net.WinHttpQueryOption(request.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &received,
                              &length))
    return download_outcome::insecure;
  const certificate_handle certificate{received};

  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  LPSTR server_usage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = &server_usage;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  // The certificate's own store is passed along so that intermediates the server sent can serve as
  // links.
  if (!net.CertGetCertificateChain(nullptr, certificate.get(), nullptr,
                                   certificate.get()->hCertStore, &chain_para, 0, nullptr, &built))
    return download_outcome::insecure;
  const certificate_chain_handle chain{built};
  return from_chain(*chain.get(), host);
}
