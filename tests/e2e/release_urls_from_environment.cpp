// The release's addresses of the diagnostic that the end-to-end tests
// build to restore from a server of their own: the template in
// VORNAXEL_E2E_RELEASE_URL, with "{sha256}" for each file's digest, read
// at start-up, so that the test's server may listen on any port; and its
// host and port as the server the report's head names. The shipped
// diagnostic takes its addresses from the build alone. It also takes, from
// VORNAXEL_E2E_RESTORE_WAITS ("first pause,longest pause,patience,deadline
// for the answer's head", in milliseconds), shorter waits than the
// product's, for tests that wait out a server.
#include <cstdlib>
#include <string>

#include "diagnostic/mending/release_urls.h"
#include "diagnostic/mending/restore/download.h"
#include "diagnostic/report/build_release.h"
#include "verify/protected_files.h"

namespace {

const wchar_t* const given = ::_wgetenv(L"VORNAXEL_E2E_RELEASE_URL");
const std::wstring template_text = given ? given : L"";

// What stands between "https://" and the path.
std::wstring server_of(const std::wstring& url) {
  const std::wstring scheme = L"https://";
  if (url.compare(0, scheme.size(), scheme) != 0) return L"";
  return url.substr(scheme.size(), url.find(L'/', scheme.size()) - scheme.size());
}
const std::wstring server = server_of(template_text);

const bool waits_shortened = [] {
  const wchar_t* text = ::_wgetenv(L"VORNAXEL_E2E_RESTORE_WAITS");
  if (!text) return false;
  DWORD* const fields[] = {&download_waits.first_pause_ms, &download_waits.longest_pause_ms,
                           &download_waits.patience_ms, &download_waits.head_deadline_ms};
  for (DWORD* field : fields) {
    wchar_t* end = nullptr;
    *field = static_cast<DWORD>(std::wcstoul(text, &end, 10));
    if (*end != L',') break;
    text = end + 1;
  }
  return true;
}();

std::array<std::wstring, 9> addresses() {
  std::array<std::wstring, 9> urls;
  const std::wstring placeholder = L"{sha256}";
  for (std::size_t row = 0; row < urls.size(); ++row) {
    const std::string digest = protected_files[row].digest;
    urls[row] = template_text;
    const std::size_t at = urls[row].find(placeholder);
    if (at != std::wstring::npos)
      urls[row].replace(at, placeholder.size(), std::wstring(digest.begin(), digest.end()));
  }
  return urls;
}

const std::array<std::wstring, 9> storage = addresses();

}  // namespace

const std::array<const wchar_t*, 9> release_file_urls = {
    storage[0].c_str(), storage[1].c_str(), storage[2].c_str(),
    storage[3].c_str(), storage[4].c_str(), storage[5].c_str(),
    storage[6].c_str(), storage[7].c_str(), storage[8].c_str(),
};

const wchar_t* const release_name = L"";
const wchar_t* const release_server = server.c_str();
