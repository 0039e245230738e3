#pragma once

#include "os/handles.h"
#include "os/network_calls.h"

// The owning handles of the network calls: a WinHTTP session, connection or
// request (null when empty), a certificate and a certificate chain.

struct internet_kind {
  using pointer = HINTERNET;
  static pointer empty() { return nullptr; }
  static void release(pointer h) { net.WinHttpCloseHandle(h); }
};

struct certificate_kind {
  using pointer = PCCERT_CONTEXT;
  static pointer empty() { return nullptr; }
  static void release(pointer h) { net.CertFreeCertificateContext(h); }
};

struct certificate_chain_kind {
  using pointer = PCCERT_CHAIN_CONTEXT;
  static pointer empty() { return nullptr; }
  static void release(pointer h) { net.CertFreeCertificateChain(h); }
};

using internet_handle = unique_handle<internet_kind>;
using certificate_handle = unique_handle<certificate_kind>;
using certificate_chain_handle = unique_handle<certificate_chain_kind>;
