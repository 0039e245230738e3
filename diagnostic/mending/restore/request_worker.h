#pragma once

#include <windows.h>

#include <memory>

#include "diagnostic/mending/restore/cancellation.h"
#include "os/handles.h"
#include "os/network_handles.h"

// Makes the blocking calls of one request on a thread of its own, so that
// the thread that asked for them can stop waiting for them: at a deadline,
// or when the restore is cancelled. Measured under Wine 8: a synchronous
// request to a server that sends a status line and then a header line
// every few seconds never returns, since every byte restarts the response
// timeout, and neither does it when its request handle, or its
// connection's, is closed from another thread; Windows ends a call when its
// handle is closed. So at a deadline or a cancel the request handle is
// closed, the call is given a moment to end, and when it does not it is
// left to end alone: what it writes to, the buffer it reads into too, lives
// as long as its thread needs it.
//
// Made before the request it serves, and gone after it, so that their
// handles are released in the reverse order of their making.
class request_worker {
 public:
  // How a blocking call ended for the thread that waited for it.
  enum class ending {
    returned,   // it returned, with `ok` and `error` its result
    deadline,   // the deadline passed first: the request is closed
    cancelled,  // the restore was cancelled first: the request is closed
  };
  struct call_result {
    ending end = ending::returned;
    BOOL ok = FALSE;
    DWORD error = 0;  // the last error, when it failed
    DWORD got = 0;    // the bytes a read delivered
  };

  static constexpr DWORD read_size = 256 * 1024;

  explicit request_worker(cancellation& cancel);
  ~request_worker();
  request_worker(const request_worker&) = delete;
  request_worker& operator=(const request_worker&) = delete;

  // Whether its thread runs; error() tells why not.
  bool started() const { return static_cast<bool>(thread_); }
  DWORD error() const { return error_; }

  // Sends `request` and, when `receive`, receives its answer's head, all
  // within `deadline_ms`.
  call_result send(internet_handle& request, bool receive, DWORD deadline_ms);
  // Reads the next bytes of the body into buffer(), for as long as it takes.
  call_result read(internet_handle& request);
  const BYTE* buffer() const;

 private:
  struct state;
  static DWORD WINAPI serve(LPVOID parameter);
  call_result run(internet_handle& request, DWORD deadline_ms, BOOL (*call)(state&, HINTERNET));

  cancellation& cancel_;
  std::shared_ptr<state> state_;
  kernel_object_handle thread_;
  DWORD error_ = 0;
  bool abandoned_ = false;
};
