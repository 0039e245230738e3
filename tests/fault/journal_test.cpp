/*
 * Misuses handles and makes chosen calls fail through `os` while a syscall_journal is alive, then
 * checks what the journal recorded. The expected faults are matched by a fragment of their text.
 * The files come from a test_installation, except where two handles must share one value, which
 * needs faked system calls. Each journal lives in an inner scope, so its faults are read before
 * that scope closes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "tests/support/syscall_journal.h"
#include "tests/support/test_installation.h"

// The loops pass only if the journal sees what goes wrong: these cases go
// wrong on purpose, through `os` as the launcher calls it, on real files.

namespace {

// Opens through `os` rather than by a direct Win32 call, so the journal sees the handle being
// acquired.
HANDLE open_file(const std::wstring& path) {
  return os.CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                        nullptr);
}

TEST(SyscallJournal, FlagsEveryReleaseOutOfTurnTwiceOrOfNothingAndEveryLeak) {
  const test_installation installation;
  const std::wstring first = installation.install_dir() + L"\\LICENSE";
  const std::wstring second = installation.install_dir() + L"\\data.zip";
  // Kept outside the loop so that the deliberately leaked handle can still be closed once its
  // journal is gone.
  HANDLE left_open = nullptr;
  struct row {
    const char* misuse;
    std::function<void()> act;
    const char* fault;  // nullptr: none
  };
  const row rows[] = {
      {"reverse order",
       [&] {
         // The declarators are initialised left to right, so `b` is the more recently acquired
         // handle and must be closed first.
         HANDLE a = open_file(first), b = open_file(second);
         os.CloseHandle(b);
         os.CloseHandle(a);
       },
       nullptr},
      {"acquisition order",
       [&] {
         HANDLE a = open_file(first), b = open_file(second);
         // Out of turn, as `b` is still open. Closing `b` next is in turn again, so the row gives
         // one fault, not two.
         os.CloseHandle(a);
         os.CloseHandle(b);
       },
       "while the most recently acquired open handle is file"},
      {"twice",
       [&] {
         HANDLE a = open_file(first);
         os.CloseHandle(a);
         os.CloseHandle(a);
       },
       "already released"},
      {"invalid handle", [] { os.CloseHandle(INVALID_HANDLE_VALUE); }, "a handle never created"},
      {"null provider", [] { os.BCryptCloseAlgorithmProvider(nullptr, 0); },
       "a handle never created"},
      {"left open", [&] { left_open = open_file(first); }, "never released: file"},
      {"hash outliving its provider",
       [] {
         BCRYPT_ALG_HANDLE provider = nullptr;
         BCRYPT_HASH_HANDLE hash = nullptr;
         os.BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
         os.BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0);
         // The provider goes while its hash is still open. Destroying the hash afterwards must not
         // add a second fault.
         os.BCryptCloseAlgorithmProvider(provider, 0);
         os.BCryptDestroyHash(hash);
       },
       "released algorithm provider"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.misuse);
    std::vector<std::string> faults;
    {
      const syscall_journal journal;
      r.act();
      // Copied while the journal is alive and before anything else is closed; for the "left open"
      // row the file is still open here, which is the fault expected.
      faults = journal.handle_faults();
    }
    if (!r.fault) {
      EXPECT_TRUE(faults.empty()) << faults.front();
      continue;
    }
    // Stops the test before `faults[0]` is read from an empty list, and catches a misuse that is
    // reported twice.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find(r.fault), std::string::npos) << faults[0];
  }
  CloseHandle(left_open);
}

// Handles of two kinds may bear one value, as a find handle (a pointer into
// the heap) and an icon have under Wine: each is released by its own
// function, and neither is taken for the other.
TEST(SyscallJournal, TellsApartHandlesOfTwoKindsWithOneValue) {
  // Static, so the lambdas below can return it without a capture.
  static const auto shared = reinterpret_cast<HANDLE>(0x00a101a0);
  std::vector<std::string> faults;
  {
    syscall_journal journal;
    journal.fake_system_call<&syscall_table::FindFirstFileW>(
        [](LPCWSTR, LPWIN32_FIND_DATAW) WINAPI -> HANDLE { return shared; });
    journal.fake_system_call<&syscall_table::FindClose>([](HANDLE) WINAPI -> BOOL { return TRUE; });
    journal.fake_system_call<&syscall_table::CommandLineToArgvW>(
        [](LPCWSTR, int* count) WINAPI -> LPWSTR* {
          *count = 0;
          return static_cast<LPWSTR*>(shared);
        });
    journal.fake_system_call<&syscall_table::LocalFree>([](HLOCAL)
                                                            WINAPI -> HLOCAL { return nullptr; });
    WIN32_FIND_DATAW found;
    int count = 0;
    const HANDLE find = os.FindFirstFileW(L"C:\\*", &found);
    LPWSTR* const arguments = os.CommandLineToArgvW(L"x", &count);
    // The arguments were taken last, so they are freed first; the order is right, and only
    // confusing the two equal values could raise a fault.
    os.LocalFree(arguments);
    os.FindClose(find);
    faults = journal.handle_faults();
  }
  EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST(SyscallJournal, FailsOnlyTheNthCallAndPutsTheTableBack) {
  const test_installation installation;
  const std::wstring file = installation.install_dir() + L"\\LICENSE";
  // Copied before the journal exists, to compare with the table after it is gone.
  const syscall_table before = os;
  {
    syscall_journal journal;
    // Calls are counted from 1 over the journal's whole life, and later fail_call numbers continue
    // that count: the three attribute queries are calls 1 to 3, open_file is 4, CloseHandle 5 and
    // the provider 6.
    journal.fail_call(2);
    EXPECT_NE(os.GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(os.GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(os.GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);

    // A failed release still releases: nothing stays open, and nothing is flagged.
    HANDLE opened = open_file(file);
    journal.fail_call(5);
    EXPECT_FALSE(os.CloseHandle(opened));
    EXPECT_TRUE(journal.handle_faults().empty());
    // Index 4 is the fifth call, the failed CloseHandle; its handle is recorded although it
    // failed.
    EXPECT_TRUE(journal.calls()[4].failed);
    EXPECT_EQ(journal.calls()[4].handles.at(0), opened);

    BCRYPT_ALG_HANDLE provider = nullptr;
    journal.fail_call(6);
    // An NTSTATUS below zero is an error. The failed call must leave no provider behind, neither
    // in the variable nor in the journal's count of open handles.
    EXPECT_LT(os.BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0), 0);
    EXPECT_EQ(provider, nullptr);
    EXPECT_EQ(journal.open_handles(), 0u);
  }
  // Comparing the raw bytes covers every entry of the table, including ones this test never calls.
  EXPECT_EQ(std::memcmp(&os, &before, sizeof os), 0) << "the journal left its wrappers in `os`";
}

}  // namespace
