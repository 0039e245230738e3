#pragma once

#include <windows.h>

#include <string>

#include "diagnostic/mending/restore/download.h"

// Why a secure connection to `host` failed, read from its certificate:
// the connection is made once more with the certificate's errors ignored,
// its certificate taken before any body is read, and its chain checked by
// Windows' own rules for a server. The chain's status is read as well as
// the policy's verdict: under Wine the policy alone passes an unknown root.
// Tells the date first, since a wrong clock makes every certificate fail.
download_outcome certificate_problem(HINTERNET connection, const std::wstring& path,
                                     const std::wstring& host);
