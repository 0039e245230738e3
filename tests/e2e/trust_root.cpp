// Adds a certificate (DER) to the Root store of the Wine prefix it runs in,
// as the restore's tests need for their throwaway root: Wine checks a
// server's chain against the host's bundle and the prefix's own roots.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  FILE* file = ::_wfopen(argv[1], L"rb");
  if (!file) return 1;
  std::vector<unsigned char> der(1 << 16);
  const std::size_t size = std::fread(der.data(), 1, der.size(), file);
  std::fclose(file);
  const HCERTSTORE store =
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!store) return 1;
  const BOOL added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                        static_cast<DWORD>(size),
                                                        CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  ::CertCloseStore(store, 0);
  return added ? 0 : 1;
}
