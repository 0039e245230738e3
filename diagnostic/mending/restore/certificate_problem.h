#pragma once

#include <windows.h>

#include <string>

#include "diagnostic/mending/restore/download.h"
#include "diagnostic/mending/restore/request_worker.h"

// Why a secure connection to `host` failed, read from its certificate: the
// connection is made once more with the certificate's errors ignored, for
// a HEAD, whose answer has no body, so that no byte of the file ever
// arrives with the checks off; its certificate is taken as soon as the
// request is sent, and its chain checked by Windows' own rules for a
// server. The chain's status is read as well as the policy's verdict:
// under Wine the policy alone passes an unknown root and a missing
// intermediate. Tells the date first, since a wrong clock makes every
// certificate fail. A chain that stops short of any root (the server sends
// its certificate without the intermediate that issued it, which neither
// Windows nor Wine can then fetch) is told apart from one that ends in a
// root that Windows does not trust. Its request is sent by `worker`, within
// `deadline_ms`: no_answer, or cancelled, when it was not.
download_outcome certificate_problem(HINTERNET connection, const std::wstring& path,
                                     const std::wstring& host, request_worker& worker,
                                     DWORD deadline_ms);
