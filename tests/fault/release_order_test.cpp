/*
 * Runs the launcher on a test installation under a syscall_journal, then searches the recorded
 * calls for the order in which handles were taken and released. The tests find an acquiring call
 * and compare the handles it recorded with those of the releases that follow. They cover the
 * hashing of files, the listing of folders and the start of the client. Some runs are made to
 * fail, since an early exit must release in the same order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "launcher/run.h"
#include "tests/fault/run_checks.h"

// Where the launcher holds several handles at once, or one after another,
// each is released before the next is taken and innermost first.

namespace {

// The length is compared first because the subtraction below is unsigned and would wrap for a text
// shorter than the tail. Case matters.
bool ends_with(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The digest test's scan sees only the releases named here; one made through another function
// would be passed over.
bool is_release(os_entry e) {
  return e == os_entry::CloseHandle || e == os_entry::FindClose || e == os_entry::LocalFree ||
         e == os_entry::BCryptDestroyHash || e == os_entry::BCryptCloseAlgorithmProvider;
}

// The search includes `from` itself, so a caller adds 1 to get past a match. With no match it
// returns calls.size(), which lets searches be chained without a check between them.
std::size_t next_call(const std::vector<os_call>& calls, std::size_t from, os_entry entry) {
  while (from < calls.size() && calls[from].entry != entry) ++from;
  return from;
}

// The second read of the Direct3D build, the third protected file: a read
// error in the middle of a file.
std::size_t second_read_of_client(const std::vector<os_call>& calls) {
  const std::size_t open = std::find_if(calls.begin(), calls.end(),
                                        [](const os_call& call) {
                                          return call.entry == os_entry::CreateFileW &&
                                                 ends_with(call.path, L"\\Vornaxel RPG_dx.exe");
                                        }) -
                           calls.begin();
  // If the file is opened at index 20 and first read at 24, the search resumes at 25 and gives the
  // next read.
  return next_call(calls, next_call(calls, open, os_entry::ReadFile) + 1, os_entry::ReadFile);
}

TEST(ReleaseOrder, DigestDestroysTheHashThenClosesTheProviderThenTheFile) {
  const test_installation installation;
  // A run with no failure comes first, to learn which call the second read is.
  std::vector<os_call> untouched;
  {
    syscall_journal journal;
    installation.feed(journal, L"");
    ASSERT_EQ(run_launcher(), 0);
    untouched = journal.calls();
  }
  const std::size_t read_error = second_read_of_client(untouched);
  ASSERT_LT(read_error, untouched.size());

  struct row {
    const char* run;
    std::size_t fail_call;
    std::size_t files_hashed;
  };
  // The index counts from 0 and fail_call from 1, so a read at index 40 is failed as call 41; 0
  // fails nothing. An error in the third file must end the hashing there, hence 3 files instead of
  // 9.
  for (const row& r :
       {row{"untouched", 0, 9}, row{"read error in the client build", read_error + 1, 3}}) {
    SCOPED_TRACE(r.run);
    syscall_journal journal;
    installation.feed(journal, L"");
    journal.fail_call(r.fail_call);
    run_launcher();
    const std::vector<os_call>& calls = journal.calls();

    std::size_t files = 0;
    for (std::size_t open = 0;
         (open = next_call(calls, open, os_entry::CreateFileW)) < calls.size(); ++open) {
      ++files;
      ASSERT_EQ(calls[open].open_before, 0u)
          << "a file opened while another digest's handles are open";
      // A missing provider call makes both searches return the end of the list, so the one
      // assertion on `hash` covers both.
      const std::size_t provider = next_call(calls, open, os_entry::BCryptOpenAlgorithmProvider);
      const std::size_t hash = next_call(calls, provider, os_entry::BCryptCreateHash);
      ASSERT_LT(hash, calls.size());
      std::vector<std::pair<os_entry, const void*>> releases;
      // Takes the first three releases after the hash is created, whatever other calls lie between
      // them; with fewer than three the comparison below fails.
      for (std::size_t i = hash; i < calls.size() && releases.size() < 3; ++i)
        if (is_release(calls[i].entry))
          releases.emplace_back(calls[i].entry, calls[i].handles.at(0));
      // The reverse of the order of acquisition: file, provider, hash. The handles are compared
      // too, so releasing another file's handle does not pass.
      const std::vector<std::pair<os_entry, const void*>> expected = {
          {os_entry::BCryptDestroyHash, calls[hash].handles.at(0)},
          {os_entry::BCryptCloseAlgorithmProvider, calls[provider].handles.at(0)},
          {os_entry::CloseHandle, calls[open].handles.at(0)}};
      EXPECT_TRUE(releases == expected)
          << "releases of " << std::string(calls[open].path.begin(), calls[open].path.end());
    }
    EXPECT_EQ(files, r.files_hashed);
    expect_handles_released(journal);
  }
}

TEST(ReleaseOrder, EachListingIsClosedBeforeAnythingElseHappens) {
  struct row {
    const char* layout;
    installation_layout files;
    int exit_code;
  };
  installation_layout foreign_dll = permitted_layout();
  foreign_dll.install_extras = {L"extra.dll"};
  installation_layout deep_script = permitted_layout();
  deep_script.user_data.push_back(L"cache\\maps\\mod.lua");
  installation_layout top_archive = permitted_layout();
  // The extension is in capitals, so the refusal expected below cannot depend on lower case.
  top_archive.user_data.push_back(L"Pack.ZIP");
  const row rows[] = {{"permitted", permitted_layout(), 0},
                      {"foreign DLL in the installation", foreign_dll, 1},
                      {"script deep in the user data", deep_script, 1},
                      {"archive in the user data", top_archive, 1}};

  for (const row& r : rows) {
    SCOPED_TRACE(r.layout);
    const test_installation installation(r.files);
    syscall_journal journal;
    installation.feed(journal, L"");
    const int exit_code = run_launcher();
    if (r.exit_code == 0)
      expect_passed_run(journal, exit_code, installation);
    else
      expect_failed_run(journal, exit_code, false);
    expect_handles_released(journal);

    const std::vector<os_call>& calls = journal.calls();
    std::size_t listings = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      // A FindFirstFileW that gave no handle opened no listing, so there is nothing to close.
      if (calls[i].entry != os_entry::FindFirstFileW || calls[i].handles.empty()) continue;
      ++listings;
      EXPECT_EQ(calls[i].open_before, 0u) << "a listing opened while another handle is open";
      // Skips the FindNextFileW calls, however many; the very next call must close the same
      // handle, even when the listing held the entry that gets the installation refused.
      std::size_t after = i + 1;
      while (after < calls.size() && calls[after].entry == os_entry::FindNextFileW) ++after;
      ASSERT_LT(after, calls.size());
      EXPECT_EQ(calls[after].entry, os_entry::FindClose);
      EXPECT_EQ(calls[after].handles, calls[i].handles);
    }
    // Without a listing the loop above would check nothing and still pass.
    EXPECT_GE(listings, 1u);
  }
}

TEST(ReleaseOrder, ClientThreadIsClosedBeforeItsProcess) {
  const test_installation installation;
  syscall_journal journal;
  installation.feed(journal, L"--opengl");
  ASSERT_EQ(run_launcher(), 0);
  const std::vector<os_call>& calls = journal.calls();
  // Keeps the unsigned index below from wrapping when there are fewer than three calls.
  ASSERT_GE(calls.size(), 3u);
  // The run must end with the process start and two closes: of 20 calls, these are at indices 17,
  // 18 and 19. Any call after them would fail the test.
  const os_call& start = calls[calls.size() - 3];
  ASSERT_EQ(start.entry, os_entry::CreateProcessW);
  ASSERT_EQ(start.handles.size(), 2u);  // process, thread
  EXPECT_EQ(calls[calls.size() - 2].entry, os_entry::CloseHandle);
  EXPECT_EQ(calls[calls.size() - 2].handles.at(0), start.handles[1]);
  EXPECT_EQ(calls.back().entry, os_entry::CloseHandle);
  EXPECT_EQ(calls.back().handles.at(0), start.handles[0]);
  expect_handles_released(journal);
}

}  // namespace
