/*
 * Pairs a constant table of the network and certificate functions with the writable copy that
 * calls use.
 */
#include "os/network_calls.h"

const network_table real_net = {
    ::WinHttpOpen,
    ::WinHttpCloseHandle,
    ::WinHttpSetOption,
    ::WinHttpSetTimeouts,
    ::WinHttpGetIEProxyConfigForCurrentUser,
    ::WinHttpCrackUrl,
    ::WinHttpConnect,
    ::WinHttpOpenRequest,
    ::WinHttpAddRequestHeaders,
    ::WinHttpSendRequest,
    ::WinHttpReceiveResponse,
    ::WinHttpQueryHeaders,
    ::WinHttpQueryOption,
    ::WinHttpReadData,
    ::CertGetCertificateChain,
    ::CertVerifyCertificateChainPolicy,
    ::CertFreeCertificateChain,
    ::CertFreeCertificateContext,
};

// Defined after real_net, so that it copies a table already filled.
network_table net = real_net;
