/*
 * Makes blocking WinHTTP calls on a thread of its own, one at a time, so that the caller can stop
 * waiting at a deadline or a cancel. run() leaves a function and a handle in the shared state and
 * wakes serve(), which makes the call and reports back through the same condition variable. If the
 * wait ends early, run() closes the request to end the call; a worker whose call still does not
 * return is abandoned and takes no more.
 */
#include "diagnostic/mending/restore/request_worker.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "os/network_calls.h"
#include "os/syscalls.h"

namespace {

// Enough, on Windows, for a call to return once its handle is closed.
constexpr DWORD closing_grace_ms = 250;

}  // namespace

// What the thread and the one it serves share. It stays as long as either
// needs it: a call left to end alone still writes its results here.
struct request_worker::state final : cancellation::waiter {
  // The running call fills got and buffer without this lock, so they may be read only once done is
  // set.
  std::mutex lock;
  std::condition_variable changed;
  BOOL (*call)(state&, HINTERNET) = nullptr;
  HINTERNET request = nullptr;
  bool pending = false, done = false, quit = false;
  call_result result;
  DWORD got = 0;
  std::vector<BYTE> buffer = std::vector<BYTE>(read_size);

  // Takes the lock though it changes nothing: otherwise the notify could fall between the waiter's
  // look at cancelled() and its sleep, and be lost.
  void wake() override {
    const std::lock_guard<std::mutex> hold(lock);
    changed.notify_all();
  }
};

DWORD WINAPI request_worker::serve(LPVOID parameter) {
  // The thread's own share of the state, taken from the heap copy, which is freed here: the state
  // can then outlive the request_worker.
  const std::shared_ptr<state> s = [&] {
    const std::unique_ptr<std::shared_ptr<state>> given(
        static_cast<std::shared_ptr<state>*>(parameter));
    return *given;
  }();
  std::unique_lock<std::mutex> hold(s->lock);
  for (;;) {
    s->changed.wait(hold, [&] { return s->pending || s->quit; });
    if (!s->pending) return 0;
    s->pending = false;
    const auto call = s->call;
    const HINTERNET request = s->request;
    hold.unlock();
    call_result result;
    result.ok = call(*s, request);
    // Read at once and on this thread: the error is kept per thread, and a later call may replace
    // it.
    if (!result.ok) result.error = os.GetLastError();
    hold.lock();
    result.got = s->got;
    s->result = result;
    s->done = true;
    s->changed.notify_all();
  }
}

request_worker::request_worker(cancellation& cancel)
    : cancel_(cancel), state_(std::make_shared<state>()) {
  auto* given = new std::shared_ptr<state>(state_);
  thread_.reset(os.CreateThread(nullptr, 0, serve, given, 0, nullptr));
  if (!thread_) {
    error_ = os.GetLastError();
    delete given;
  }
}

request_worker::~request_worker() {
  if (!thread_) return;
  {
    const std::lock_guard<std::mutex> hold(state_->lock);
    state_->quit = true;
  }
  state_->changed.notify_all();
  // A thread left with a call that has not returned ends on its own, when
  // the call does.
  if (!abandoned_) os.WaitForSingleObject(thread_.get(), INFINITE);
}

request_worker::call_result request_worker::run(internet_handle& request, DWORD deadline_ms,
                                                BOOL (*call)(state&, HINTERNET)) {
  call_result result;
  if (!thread_ || abandoned_ || !request) {
    result.error = thread_ ? ERROR_INVALID_HANDLE : error_;
    return result;
  }
  state& s = *state_;
  {
    const std::lock_guard<std::mutex> hold(s.lock);
    s.call = call;
    s.request = request.get();
    s.got = 0;
    s.pending = true;
    s.done = false;
  }
  s.changed.notify_all();

  // Registered before the first look at cancelled(): an earlier cancel is seen by that look, a
  // later one wakes the wait.
  cancel_.waiting(state_);
  std::unique_lock<std::mutex> hold(s.lock);
  const auto returned = [&] { return s.done || cancel_.cancelled(); };
  if (deadline_ms == INFINITE)
    s.changed.wait(hold, returned);
  else
    s.changed.wait_for(hold, std::chrono::milliseconds(deadline_ms), returned);
  hold.unlock();
  cancel_.done_waiting();

  hold.lock();
  // A call that finished just in time counts, even when a cancel came too.
  if (s.done) return s.result;
  result.end = cancel_.cancelled() ? ending::cancelled : ending::deadline;
  hold.unlock();
  // Closed here, on the thread that owns it: Windows ends the call.
  request.reset();
  hold.lock();
  // A call that returns within the grace leaves the worker fit for another request; its late
  // result is dropped.
  if (!s.changed.wait_for(hold, std::chrono::milliseconds(closing_grace_ms),
                          [&] { return s.done; }))
    abandoned_ = true;
  return result;
}

request_worker::call_result request_worker::send(internet_handle& request, bool receive,
                                                 DWORD deadline_ms) {
  return run(request, deadline_ms,
             receive ? +[](state&, HINTERNET r) -> BOOL {
               return net.WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                             WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
                      net.WinHttpReceiveResponse(r, nullptr);
             }
                     : +[](state&, HINTERNET r) -> BOOL {
                         return net.WinHttpSendRequest(r, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                                       WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
                       });
}

request_worker::call_result request_worker::read(internet_handle& request) {
  // With no deadline, the wait can end early only by a cancel, which read_body relies on.
  return run(request, INFINITE, [](state& s, HINTERNET r) -> BOOL {
    return net.WinHttpReadData(r, s.buffer.data(), read_size, &s.got);
  });
}

// The next read writes over these bytes, so they must be used before it.
const BYTE* request_worker::buffer() const { return state_->buffer.data(); }
