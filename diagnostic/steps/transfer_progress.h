#pragma once

#include <cstdint>
#include <string>

// Hears how far a download has got, for a front end that shows it while it
// runs. The restore calls it; the console's status line implements it. The
// words a front end shows for each event are the restore's own
// (restore_text.h), so that every face says the same.
class transfer_progress {
 public:
  // The download of the file that goes to `path`, of `size` bytes, begins.
  virtual void fetching(const std::wstring& path, std::uint64_t size) = 0;
  // It goes on from `bytes`, counted from the file's first byte: what a
  // killed run left, or what arrived before the connection broke off; from
  // 0 when the server sends the file again from its start. How fast it
  // goes is counted from here. (resumed_text)
  virtual void resumed(std::uint64_t bytes) = 0;
  // `bytes` of it have arrived, counted from its first byte.
  virtual void received(std::uint64_t bytes) = 0;
  // A try failed: the next one begins in `seconds`. Heard again every
  // second while it waits, 0 as the next try begins. (retry_wait_text)
  virtual void waiting(std::uint32_t seconds) = 0;
  // It is over, whatever its end: whatever showed it is gone.
  virtual void fetched() = 0;

 protected:
  ~transfer_progress() = default;
};
