#pragma once

#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

// The diagnostic's calls to the network and to the certificate store go
// through this table, as every other platform call goes through `os`. It
// is a table of its own so that only the diagnostic links WinHTTP: the
// launcher never touches the network.
struct network_table {
  decltype(&::WinHttpOpen) WinHttpOpen;
  decltype(&::WinHttpCloseHandle) WinHttpCloseHandle;
  decltype(&::WinHttpSetOption) WinHttpSetOption;
  decltype(&::WinHttpSetTimeouts) WinHttpSetTimeouts;
  decltype(&::WinHttpGetIEProxyConfigForCurrentUser) WinHttpGetIEProxyConfigForCurrentUser;
  decltype(&::WinHttpCrackUrl) WinHttpCrackUrl;
  decltype(&::WinHttpConnect) WinHttpConnect;
  decltype(&::WinHttpOpenRequest) WinHttpOpenRequest;
  decltype(&::WinHttpAddRequestHeaders) WinHttpAddRequestHeaders;
  decltype(&::WinHttpSendRequest) WinHttpSendRequest;
  decltype(&::WinHttpReceiveResponse) WinHttpReceiveResponse;
  decltype(&::WinHttpQueryHeaders) WinHttpQueryHeaders;
  decltype(&::WinHttpQueryOption) WinHttpQueryOption;
  decltype(&::WinHttpReadData) WinHttpReadData;
  decltype(&::CertGetCertificateChain) CertGetCertificateChain;
  decltype(&::CertVerifyCertificateChainPolicy) CertVerifyCertificateChainPolicy;
  decltype(&::CertFreeCertificateChain) CertFreeCertificateChain;
  decltype(&::CertFreeCertificateContext) CertFreeCertificateContext;
};

extern network_table net;
extern const network_table real_net;
