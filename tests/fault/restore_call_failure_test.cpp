#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostic/console/run.h"
#include "diagnostic/mending/restore/download.h"
#include "diagnostic/report/inspection.h"
#include "tests/fault/repair_loop.h"
#include "tests/fault/run_checks.h"
#include "tests/support/fake_release_server.h"
#include "tests/unit/syscall_override.h"
#include "verify/protected_files.h"

namespace {

// The release files a restore puts back: one of other content, one
// missing, one with a folder in its place.
const wchar_t* const altered = L"data.zip";
const wchar_t* const missing = L"LICENSE";
const wchar_t* const covered = L"libEGL.dll";

void break_installation(const test_installation& installation) {
  const std::wstring& install = installation.install_dir();
  for (const std::wstring& name : names_in(install))
    if (name.rfind(L"vornaxel-restore-", 0) == 0) remove_tree(install + L'\\' + name);
  for (const wchar_t* name : {altered, missing, covered}) remove_tree(install + L'\\' + name);
  write_file(install + L'\\' + altered, "alterado");
  make_folder(install + L'\\' + covered);
  write_file(install + L'\\' + covered + L"\\dentro.txt", "dentro");
  empty_trash();
}

std::string release_bytes(const wchar_t* name) { return read_file(release_dir() + L'\\' + name); }

// After any point: each place holds its old entry, with the bin holding
// nothing of it, or the release's file, with the old entry whole in the
// bin; never other bytes, and never a temporary file beside them.
void expect_old_or_restored(const test_installation& installation) {
  const std::wstring& install = installation.install_dir();
  const std::multimap<std::string, std::wstring> trashed = trashed_items();
  const tree old_altered{{L"", "alterado"}};
  const tree old_covered{{L"\\", ""}, {L"\\dentro.txt", "dentro"}};
  for (const auto& [name, old] : {std::pair<const wchar_t*, const tree*>{altered, &old_altered},
                                  {missing, nullptr},
                                  {covered, &old_covered}}) {
    const std::wstring path = install + L'\\' + name;
    SCOPED_TRACE(::testing::PrintToString(path));
    const auto [first, last] = trashed.equal_range(unix_path_of(path));
    const auto in_bin = static_cast<std::size_t>(std::distance(first, last));
    const bool restored =
        exists(path) &&
        !(::GetFileAttributesW(verbatim(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) &&
        read_file(path) == release_bytes(name);
    if (restored) {
      EXPECT_EQ(in_bin, old ? 1u : 0u) << "restored, the old entry must be in the bin";
      if (old && in_bin == 1) {
        EXPECT_EQ(tree_of(first->second), *old);
      }
    } else if (old && in_bin == 1) {
      // The old entry in the bin and its place empty: what Ctrl+C or a
      // failed rename may leave, nothing lost.
      EXPECT_FALSE(exists(path)) << "the place holds other bytes";
      EXPECT_EQ(tree_of(first->second), *old);
    } else {
      EXPECT_EQ(in_bin, 0u);
      if (old) {
        EXPECT_EQ(tree_of(path), *old) << "the place holds other bytes";
      } else {
        EXPECT_FALSE(exists(path)) << "the place holds other bytes";
      }
    }
  }
  EXPECT_LE(trashed.size(), 2u) << "the bin holds something else";
  for (const std::wstring& name : names_in(install))
    EXPECT_NE(name.rfind(L"vornaxel-restore-", 0), 0u) << "a temporary file stayed";
}

// Fails the 1st, 2nd, ... platform call of a repair under "--reparar" that
// restores three release files from a scripted server, after its report:
// the identities, the free space, the network, the temporary files, the
// moves of the old entries, the renames, the output and the checks run
// again. At every point each place holds its old entry, or the release's
// file with the old entry in the bin, never other bytes; no temporary file
// stays; every handle, the network's too, is released once; the exit code
// is the verdict of what remains.
TEST(RestoreCallFailureLoop, EachPlaceHoldsItsOldEntryOrTheReleasesFileAndNothingStays) {
  // A failed call that a download tries again after is tried again within
  // milliseconds: three tries, a pause of one before each of the others.
  const download_timing saved = download_waits;
  download_waits = {1, 1, 2, 30000};
  struct put_back {
    const download_timing& saved;
    ~put_back() { download_waits = saved; }
  } waits{saved};
  empty_trash();
  const test_installation installation;
  fake_release_server server;
  break_installation(installation);
  const diagnosis done = reported(installation);
  ASSERT_EQ(done.exit_code, 1);

  std::vector<os_call> untouched;
  {
    const repair_run run = untouched_repair(installation, done);
    ASSERT_FALSE(HasFailure());
    untouched = run.calls;
    expect_old_or_restored(installation);
    for (const wchar_t* name : {altered, missing, covered})
      ASSERT_EQ(read_file(installation.install_dir() + L'\\' + name), release_bytes(name));
  }
  fail_each_call_of_repair(
      "restore call-failure loop, exit code 1 where something remains", installation, done,
      untouched, [&] { break_installation(installation); },
      [&](const repair_run&) { expect_old_or_restored(installation); });
}

}  // namespace
