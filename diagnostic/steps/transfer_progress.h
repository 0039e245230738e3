#pragma once

#include <cstdint>
#include <string>

// Hears how far a download has got, for a front end that shows it while it
// runs. The restore calls it; the console's status line implements it.
class transfer_progress {
 public:
  // The download of the file that goes to `path`, of `size` bytes, begins.
  virtual void fetching(const std::wstring& path, std::uint64_t size) = 0;
  // `bytes` of it have arrived, counted from its first byte.
  virtual void received(std::uint64_t bytes) = 0;
  // It is over, whatever its end: whatever showed it is gone.
  virtual void fetched() = 0;

 protected:
  ~transfer_progress() = default;
};
