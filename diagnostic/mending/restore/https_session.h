#pragma once

#include <windows.h>

#include "os/network_handles.h"

// How long a download waits for each step before it gives up: the name's
// lookup, the connection, the TLS handshake and the request, the response's
// headers, and every read of its body. A slow line may take as long as it
// needs for a large file, so long as bytes keep coming. Under Wine every
// byte of the answer's head restarts the wait for it: the download bounds
// that wait itself (download_timing).
inline constexpr int network_wait_ms = 30000;

// A WinHTTP session for the operator's server: the system's proxy settings,
// TLS 1.2 or later, bounded waits, no redirect followed by itself. Null,
// with the system's error in `error`, when it cannot be opened.
HINTERNET open_https_session(DWORD& error);
