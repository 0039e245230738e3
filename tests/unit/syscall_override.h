#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "os/syscalls.h"
#include "verify/integrity_failure.h"

// Saves the whole syscall table and puts it back when the scope ends, so a
// test may swap any entry for a replacement of its own. Replacements must
// have the entry's exact type (WINAPI is stdcall on i686): static functions,
// not lambdas.
class os_override {
 public:
  os_override() : saved_(os) {}
  os_override(const os_override&) = delete;
  os_override& operator=(const os_override&) = delete;
  ~os_override() { os = saved_; }

 private:
  syscall_table saved_;
};

// Passes when the call raises the integrity failure: a std::runtime_error
// whose message is "integrity", and nothing else.
template <typename Call>
::testing::AssertionResult raises_integrity_failure(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& failure) {
    if (std::string(failure.what()) == "integrity") return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "raised a runtime_error \"" << failure.what() << '"';
  } catch (...) {
    return ::testing::AssertionFailure() << "raised something other than a runtime_error";
  }
  return ::testing::AssertionFailure() << "returned normally";
}
