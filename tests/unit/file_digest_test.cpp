/*
 * Checks the text file_sha256_hex returns and also the system calls it makes on the way. The hooks
 * below stand in the os table, note their arguments in the global fake and hand the call on to
 * real_os, so files and hashes are real unless a test sets a forced failure, a chosen status or a
 * made-up digest. The fixture clears fake and installs the hooks before each test. A test that
 * inspects several digests clears fake again before each, since the journal and the lists only
 * grow, and puts its settings in after that reset.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "syscall_override.h"
#include "tests/support/finding_log.h"
#include "tests/support/fixture_files.h"
#include "verify/file_digest.h"

namespace {

// The points at which a test can interfere. Opening the file is not among them: the open test gets
// its failures from real files that are held, missing or folders.
enum class step { none, provider, property, create, read, feed, finish };

// Every call of one digest, in order, each release marked with whether it got
// the handle that was created ("close file", not "close file: other").
struct digest_calls {
  // For the CNG steps the sign of status decides what happens: a negative one is returned without
  // making the real call, any other replaces the result of a real call that succeeded. For
  // step::read status plays no part.
  step fail_at = step::none;
  NTSTATUS status = 0;   // returned by the CNG call at fail_at
  int failing_read = 1;  // which read fails, counted from 1, when fail_at is step::read
  bool digest_override = false;
  std::array<UCHAR, 32> digest{};

  std::vector<std::string> journal;
  std::wstring path;
  DWORD access = 0, share = 0, disposition = 0, flags = 0;
  bool security_null = false, template_null = false;
  DWORD open_error = 0;
  // Stays invalid until an open succeeds, so that close_file can tell a real handle from none.
  HANDLE file = INVALID_HANDLE_VALUE;
  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // A read that is forced to fail adds to read_sizes but not to delivered.
  std::vector<DWORD> read_sizes, delivered;
  // A set of addresses: one element after several reads means that they all shared one buffer.
  std::set<const void*> read_buffers;
  bool overlapped_null = true;
  std::vector<ULONG> feeds;
} fake;

// NTSTATUS is signed, so a set top bit makes it negative: 0x80000005 fails here, while 0x40000000
// goes on to the real call and then to passed().
bool fails_here(step s) { return fake.fail_at == s && fake.status < 0; }

// A status that passes at fail_at is returned in place of the real call's success.
NTSTATUS passed(step s, NTSTATUS real) {
  // A real failure is kept, so a passing status cannot hide that the call went wrong.
  return fake.fail_at == s && real >= 0 ? fake.status : real;
}

HANDLE WINAPI record_open(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
  fake.journal.push_back("open");
  fake.path = path;
  fake.access = access;
  fake.share = share;
  fake.security_null = security == nullptr;
  fake.disposition = disposition;
  fake.flags = flags;
  fake.template_null = template_file == nullptr;
  fake.file = real_os.CreateFileW(path, access, share, security, disposition, flags, template_file);
  // Read straight after the open, before another call can replace the thread's last error. It is
  // compared only for opens that fail.
  fake.open_error = ::GetLastError();
  return fake.file;
}

NTSTATUS WINAPI open_provider(BCRYPT_ALG_HANDLE* provider, LPCWSTR algorithm,
                              LPCWSTR implementation, ULONG flags) {
  fake.journal.push_back("provider");
  if (fails_here(step::provider)) return fake.status;
  const NTSTATUS status =
      real_os.BCryptOpenAlgorithmProvider(provider, algorithm, implementation, flags);
  // Kept for close_provider to compare with. After a forced failure it stays null, and a close
  // would then be journalled as "other".
  fake.provider = *provider;
  return passed(step::provider, status);
}

NTSTATUS WINAPI get_property(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG size,
                             ULONG* written, ULONG flags) {
  fake.journal.push_back("property");
  if (fails_here(step::property)) return fake.status;
  return passed(step::property,
                real_os.BCryptGetProperty(object, property, output, size, written, flags));
}

NTSTATUS WINAPI create_hash(BCRYPT_ALG_HANDLE provider, BCRYPT_HASH_HANDLE* hash, PUCHAR object,
                            ULONG object_size, PUCHAR secret, ULONG secret_size, ULONG flags) {
  fake.journal.push_back("create");
  if (fails_here(step::create)) return fake.status;
  const NTSTATUS status =
      real_os.BCryptCreateHash(provider, hash, object, object_size, secret, secret_size, flags);
  fake.hash = *hash;
  return passed(step::create, status);
}

BOOL WINAPI read(HANDLE file, LPVOID buffer, DWORD size, LPDWORD delivered,
                 LPOVERLAPPED overlapped) {
  fake.journal.push_back("read");
  fake.read_sizes.push_back(size);
  fake.read_buffers.insert(buffer);
  fake.overlapped_null = fake.overlapped_null && overlapped == nullptr;
  // read_sizes already holds this read, so its size is the read's number: with failing_read at 2,
  // the first read passes and the second fails without touching the file.
  if (fake.fail_at == step::read && static_cast<int>(fake.read_sizes.size()) == fake.failing_read) {
    *delivered = 0;
    return FALSE;
  }
  const BOOL ok = real_os.ReadFile(file, buffer, size, delivered, overlapped);
  fake.delivered.push_back(*delivered);
  return ok;
}

NTSTATUS WINAPI feed(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG size, ULONG flags) {
  fake.journal.push_back("feed");
  // Noted before the failure check, so a refused feed is recorded too.
  fake.feeds.push_back(size);
  if (fails_here(step::feed)) return fake.status;
  return passed(step::feed, real_os.BCryptHashData(hash, input, size, flags));
}

NTSTATUS WINAPI finish(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags) {
  fake.journal.push_back("finish");
  if (fails_here(step::finish)) return fake.status;
  const NTSTATUS status = real_os.BCryptFinishHash(hash, output, size, flags);
  // The real hash is finished first and its 32 bytes are then overwritten, which leaves the handle
  // in the same state as in an ordinary digest.
  if (fake.digest_override) std::memcpy(output, fake.digest.data(), fake.digest.size());
  return passed(step::finish, status);
}

NTSTATUS WINAPI destroy_hash(BCRYPT_HASH_HANDLE hash) {
  // The test for null matters when no hash was created: fake.hash is null then, and destroying a
  // null handle would otherwise look like a match.
  fake.journal.push_back(hash == fake.hash && hash ? "destroy hash" : "destroy hash: other");
  return real_os.BCryptDestroyHash(hash);
}

NTSTATUS WINAPI close_provider(BCRYPT_ALG_HANDLE provider, ULONG flags) {
  // Flags other than 0 also count as "other", so the journal checks the whole call and not just
  // the handle.
  fake.journal.push_back(provider == fake.provider && provider && flags == 0
                             ? "close provider"
                             : "close provider: other");
  return real_os.BCryptCloseAlgorithmProvider(provider, flags);
}

BOOL WINAPI close_file(HANDLE handle) {
  fake.journal.push_back(
      handle == fake.file && handle != INVALID_HANDLE_VALUE ? "close file" : "close file: other");
  return real_os.CloseHandle(handle);
}

// 0, 1, ..., 250, 0, 1, ...: no two 64 KiB blocks are alike.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // 65536 leaves 25 when divided by 251, so the second block starts at 25 instead of 0. A block
  // hashed twice or out of order therefore changes the digest.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

// 32 bytes at two digits each make 64; a capital digit is refused.
bool lower_case_hex(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The members are built before the constructor's body runs, so restore exists before the first
// hook goes into the table. It is declared last and so destroyed first, ahead of the folder.
class FileSha256Hex : public ::testing::Test {
 protected:
  FileSha256Hex() {
    fake = digest_calls{};
    os.CreateFileW = record_open;
    os.BCryptOpenAlgorithmProvider = open_provider;
    os.BCryptGetProperty = get_property;
    os.BCryptCreateHash = create_hash;
    os.ReadFile = read;
    os.BCryptHashData = feed;
    os.BCryptFinishHash = finish;
    os.BCryptDestroyHash = destroy_hash;
    os.BCryptCloseAlgorithmProvider = close_provider;
    os.CloseHandle = close_file;
  }
  const temp_folder folder;
  const os_override restore;
};

// Digests each file twice: once to compare the recorded calls, once with a log that gathers the
// progress reports. The sizes lie at the edges of the block loop: nothing, less than a block,
// exact multiples, and one byte over.
TEST_F(FileSha256Hex, StreamsFilesInBlocksOf64KiB) {
  struct row {
    const char* name;
    std::string contents;
    const char* digest;  // from sha256sum
    std::vector<ULONG> feeds;
  };
  const row rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", {}},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", {3}},
      {"one block",
       pattern(65536),
       "4b640d85ab3ba30fd02c9fc9db4a8928f416322ad27022ea58a65aaee68a4df2",
       {65536}},
      {"two blocks",
       pattern(2 * 65536),
       "feb1e4409d009e0ec502eaabe321f86b5197a881e9b765252ec8a75d6957596d",
       {65536, 65536}},
      {"a block and a byte",
       pattern(65536 + 1),
       "237356e18b503616912abb8ffaed3a72591e397d4ac294c4637917d48a3f529d",
       {65536, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::wstring path = folder / L"contents.bin";
    write_file(path, r.contents);
    fake = digest_calls{};

    const std::string digest = *file_sha256_hex(path, fail_at_first_finding);

    EXPECT_EQ(digest, r.digest);
    EXPECT_EQ(fake.feeds, r.feeds);
    // Every read asks for a whole block; only one that delivers nothing ends the loop.
    std::vector<DWORD> delivered(r.feeds.begin(), r.feeds.end());
    // The read that finds the end of the file. For 65537 bytes the reads deliver 65536, 1 and 0,
    // though each asked for 65536; for the empty file the single read delivers 0 and nothing is
    // fed.
    delivered.push_back(0);
    EXPECT_EQ(fake.delivered, delivered);
    EXPECT_EQ(fake.read_sizes, std::vector<DWORD>(delivered.size(), 65536));
    EXPECT_EQ(fake.read_buffers.size(), 1u);
    EXPECT_TRUE(fake.overlapped_null);
    EXPECT_EQ(fake.journal.back(), "close file");

    // A front end that shows progress hears of each block once it is hashed.
    finding_log log;
    EXPECT_EQ(*file_sha256_hex(path, log), r.digest);
    std::vector<std::pair<std::wstring, std::uint32_t>> blocks;
    for (const ULONG size : r.feeds) blocks.push_back({path, size});
    EXPECT_EQ(log.hashed_bytes, blocks);
  }
}

// Sharing with readers alone makes the open fail while someone holds the file for writing, and
// keeps new writers out while it is being hashed. The flags are compared whole, so an added flag
// fails the test as well.
TEST_F(FileSha256Hex, OpensForSequentialReadingSharedWithReadersOnly) {
  const std::wstring path = folder / L"LICENSE";
  write_file(path, "abc");
  file_sha256_hex(path, fail_at_first_finding);
  EXPECT_EQ(fake.path, path);
  EXPECT_EQ(fake.access, DWORD{GENERIC_READ});
  EXPECT_EQ(fake.share, DWORD{FILE_SHARE_READ});
  EXPECT_TRUE(fake.security_null);
  EXPECT_EQ(fake.disposition, DWORD{OPEN_EXISTING});
  EXPECT_EQ(fake.flags, DWORD{FILE_FLAG_SEQUENTIAL_SCAN});
  EXPECT_TRUE(fake.template_null);
}

// Replaces the digest with chosen bytes, so that the text can be foretold. 0x00 and 0x0f lose a
// digit if leading zeros are dropped, and 0xf0 and 0xab come out reversed if the low digit is
// written first.
TEST_F(FileSha256Hex, WritesEachByteAsTwoLowerCaseDigitsHighFirst) {
  fake.digest_override = true;
  for (std::size_t i = 0; i < fake.digest.size(); ++i)
    fake.digest[i] = static_cast<UCHAR>(i * 37 + 5);
  fake.digest[0] = 0x00;
  fake.digest[1] = 0x0f;
  fake.digest[2] = 0xf0;
  fake.digest[3] = 0xab;
  const std::wstring path = folder / L"any";
  write_file(path, "abc");
  const std::string text = *file_sha256_hex(path, fail_at_first_finding);

  // Must stop the test on a wrong length: substr below throws when it starts past the end of the
  // text.
  ASSERT_TRUE(lower_case_hex(text)) << text;
  EXPECT_EQ(text.substr(0, 8), "000ff0ab");
  // The first four bytes were compared with a literal above. The others come from i * 37 + 5 cut
  // to eight bits: byte 7 is 264 - 256, written "08".
  for (std::size_t i = 4; i < 32; ++i) {
    char pair[3];
    snprintf(pair, sizeof pair, "%02x", fake.digest[i]);
    EXPECT_EQ(text.substr(2 * i, 2), pair) << "byte " << i;
  }
}

// The writer itself shares reading, so the clash on held.bin comes from the digest's open, which
// does not share writing.
TEST_F(FileSha256Hex, FailsAtTheOpenAndAcquiresNothingMore) {
  const std::wstring held = folder / L"held.bin";
  write_file(held, "abc");
  // Held open for writing, as the client or any other process might: the
  // sharing check is the same whether the holder is this process or another.
  const HANDLE writer =
      ::CreateFileW(held.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  make_folder(folder / L"data.zip");

  struct row {
    std::wstring path;
    DWORD error;  // 0: any
  };
  const row rows[] = {
      {held, ERROR_SHARING_VIOLATION},
      {folder / L"data.zip", 0},  // a folder: no flag for opening folders is given
      {folder / L"missing.bin", ERROR_FILE_NOT_FOUND},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    fake = digest_calls{};
    EXPECT_TRUE(raises_integrity_failure([&] { file_sha256_hex(r.path, fail_at_first_finding); }));
    // A lone "open" shows that no provider was opened and that the invalid handle was not closed.
    EXPECT_EQ(fake.journal, std::vector<std::string>{"open"});
    if (r.error != 0) {
      EXPECT_EQ(fake.open_error, r.error);
    }
  }
  ::CloseHandle(writer);
}

// Makes each step fail in turn and compares the whole journal: what was acquired before the
// failure is released, newest first, and what was never acquired is not touched.
TEST_F(FileSha256Hex, ReleasesWhatItAcquiredInReverseOrderOnEveryFailure) {
  const std::wstring path = folder / L"contents.bin";
  // A block and a byte take three reads and two feeds, which gives a first, a middle and a last
  // read to fail. The third is the one that would have delivered 0.
  write_file(path, pattern(65536 + 1));
  using journal = std::vector<std::string>;
  const journal hashing = {"open", "provider", "property", "create"};
  const journal released = {"destroy hash", "close provider", "close file"};
  // Takes its first list by value, so hashing and released stay whole for the next row.
  const auto join = [](journal a, const journal& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };

  struct row {
    const char* name;
    step fail_at;
    int failing_read;
    journal expected;
  };
  const row rows[] = {
      {"provider", step::provider, 0, {"open", "provider", "close file"}},
      {"object length",
       step::property,
       0,
       {"open", "provider", "property", "close provider", "close file"}},
      {"hash creation", step::create, 0, join(hashing, {"close provider", "close file"})},
      {"first read", step::read, 1, join(join(hashing, {"read"}), released)},
      {"read in the middle", step::read, 2,
       join(join(hashing, {"read", "feed", "read"}), released)},
      {"last read", step::read, 3,
       join(join(hashing, {"read", "feed", "read", "feed", "read"}), released)},
      {"feed", step::feed, 0, join(join(hashing, {"read", "feed"}), released)},
      {"finish", step::finish, 0,
       join(join(hashing, {"read", "feed", "read", "feed", "read", "finish"}), released)},
  };
  // A warning status fails like an error: only a clear top bit passes.
  for (const NTSTATUS status : {NTSTATUS(0x80000005), NTSTATUS(0xC0000001)}) {
    for (const row& r : rows) {
      // A failing read returns FALSE whatever the status, so one round of the read rows is enough.
      if (r.fail_at == step::read && status != NTSTATUS(0x80000005)) continue;
      SCOPED_TRACE(::testing::Message() << r.name << ", status 0x" << std::hex << status);
      fake = digest_calls{};
      fake.fail_at = r.fail_at;
      fake.status = status;
      fake.failing_read = r.failing_read;
      EXPECT_TRUE(raises_integrity_failure([&] { file_sha256_hex(path, fail_at_first_finding); }));
      EXPECT_EQ(fake.journal, r.expected);
    }
  }

  // Without a failure the same three releases follow in the same order.
  fake = digest_calls{};
  file_sha256_hex(path, fail_at_first_finding);
  EXPECT_EQ(fake.journal,
            join(join(hashing, {"read", "feed", "read", "feed", "read", "finish"}), released));
}

// The real calls are still made and only their result is replaced, so the digest must be the
// ordinary one of "abc". 0x7fffffff is the largest status with a clear top bit.
TEST_F(FileSha256Hex, InformationalStatusesPass) {
  const std::wstring path = folder / L"abc";
  write_file(path, "abc");
  // step::read is left out because ReadFile returns a BOOL and no status.
  for (const step s : {step::provider, step::property, step::create, step::feed, step::finish}) {
    for (const NTSTATUS status :
         {NTSTATUS(0x40000000), NTSTATUS(0x00000103), NTSTATUS(0x7fffffff)}) {
      SCOPED_TRACE(::testing::Message()
                   << "step " << static_cast<int>(s) << ", status 0x" << std::hex << status);
      fake = digest_calls{};
      fake.fail_at = s;
      fake.status = status;
      EXPECT_EQ(*file_sha256_hex(path, fail_at_first_finding),
                "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    }
  }
}

}  // namespace
