#pragma once

#include <utility>

#include "os/syscalls.h"

// Owns one operating-system handle and releases it once, through the
// syscall table, when it goes out of scope. Each kind of handle names its
// own empty value: the file and find functions report failure with
// INVALID_HANDLE_VALUE, the others with a null handle.
template <typename Kind>
class unique_handle {
 public:
  using pointer = typename Kind::pointer;

  unique_handle() = default;
  explicit unique_handle(pointer value) : value_(value) {}
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;
  ~unique_handle() { reset(); }

  pointer get() const { return value_; }
  explicit operator bool() const { return value_ != Kind::empty(); }

  void reset() {
    if (*this) Kind::release(std::exchange(value_, Kind::empty()));
  }
  // Releases the handle held, and holds `value` from now on.
  void reset(pointer value) {
    reset();
    value_ = value;
  }
  // Gives the handle up to the caller, who releases it.
  pointer release() { return std::exchange(value_, Kind::empty()); }

 private:
  pointer value_ = Kind::empty();
};

struct file_kind {
  using pointer = HANDLE;
  static pointer empty() { return INVALID_HANDLE_VALUE; }
  static void release(pointer h) { os.CloseHandle(h); }
};

struct kernel_object_kind {
  using pointer = HANDLE;
  static pointer empty() { return nullptr; }
  static void release(pointer h) { os.CloseHandle(h); }
};

struct find_kind {
  using pointer = HANDLE;
  static pointer empty() { return INVALID_HANDLE_VALUE; }
  static void release(pointer h) { os.FindClose(h); }
};

struct algorithm_provider_kind {
  using pointer = BCRYPT_ALG_HANDLE;
  static pointer empty() { return nullptr; }
  static void release(pointer h) { os.BCryptCloseAlgorithmProvider(h, 0); }
};

struct hash_kind {
  using pointer = BCRYPT_HASH_HANDLE;
  static pointer empty() { return nullptr; }
  static void release(pointer h) { os.BCryptDestroyHash(h); }
};

struct argument_array_kind {
  using pointer = LPWSTR*;
  static pointer empty() { return nullptr; }
  static void release(pointer h) { os.LocalFree(h); }
};

using file_handle = unique_handle<file_kind>;
using kernel_object_handle = unique_handle<kernel_object_kind>;
using find_handle = unique_handle<find_kind>;
using algorithm_provider_handle = unique_handle<algorithm_provider_kind>;
using hash_handle = unique_handle<hash_kind>;
using argument_array = unique_handle<argument_array_kind>;
