#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <string>
#include <vector>

#include "os/handles.h"

// A SHA-256 digest fed piece by piece through the system's CNG provider.
// Its hash object lives in memory of its own, freed only after the hash
// and the provider are released, in that order.
class sha256_stream {
 public:
  // Opens the provider and a hash. `status` is the first failed call's
  // NTSTATUS (negative), or not negative when the stream is ready.
  explicit sha256_stream(NTSTATUS& status);
  sha256_stream(const sha256_stream&) = delete;
  sha256_stream& operator=(const sha256_stream&) = delete;

  NTSTATUS add(const UCHAR* bytes, ULONG count);
  // The digest as 64 lower-case hexadecimal characters; the stream takes
  // nothing more after it.
  NTSTATUS finish(std::string& hex);

 private:
  std::vector<UCHAR> object_;
  algorithm_provider_handle provider_;
  hash_handle hash_;
};

// Success and informational statuses are not negative; warnings and errors are.
inline bool nt_success(NTSTATUS status) { return status >= 0; }
