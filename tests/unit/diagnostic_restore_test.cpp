/*
 * Checks how damaged or absent installation files are fetched again and put back, from the list of
 * restorable files up to the sentences the player reads. The network is a scripted fake server,
 * and single system calls are swapped through the os table, while files are written in real
 * temporary folders. The Download tests drive one transfer into a sink in memory, the
 * TemporaryFile tests drive the file on disk, and the ReleaseRestore tests run both together over
 * a damaged installation. The global download_waits, the os table and a few hook variables are
 * shared by the tests, so the fixtures hold objects that set them up before a test body runs. Many
 * tests run several cases over one fixture and must reset the answer, the sink and the hooks
 * between them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "diagnostic/console/run.h"
#include "diagnostic/mending/entry_identity.h"
#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/release_urls.h"
#include "diagnostic/mending/restore/cancellation.h"
#include "diagnostic/mending/restore/download.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/mending/restore/restore.h"
#include "diagnostic/mending/restore/restore_text.h"
#include "diagnostic/mending/restore/temporary_file.h"
#include "diagnostic/report/inspection.h"
#include "diagnostic/report/report_text.h"
#include "diagnostic/steps/mebibytes.h"
#include "diagnostic/steps/transfer_figures.h"
#include "fake_streams.h"
#include "syscall_override.h"
#include "tests/support/fake_release_server.h"
#include "tests/support/fixture_files.h"
#include "verify/protected_files.h"

namespace {

using std::chrono::steady_clock;

// True for a folder as well as a file, since any attributes at all count. Any failure of the call
// reads as false, not only an absent entry.
bool exists_entry(const std::wstring& path) {
  return ::GetFileAttributesW(verbatim(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The product's pauses and patience, in milliseconds instead of seconds: the
// same schedule, a thousand times as fast. The deadline for an answer's head
// is not shortened with them: each try's calls run on a thread of its own,
// which a machine loaded with the rest of the suite has kept from its fake
// answer for over 100 ms. The test of the deadline sets its own.
class short_waits {
 public:
  // The whole struct is saved before anything is changed. The new values come from a fresh
  // download_timing, not from the current download_waits, so a second object alive at the same
  // time would not divide by a thousand twice.
  short_waits() : saved_(download_waits) {
    download_waits.first_pause_ms = download_timing{}.first_pause_ms / 1000;
    download_waits.longest_pause_ms = download_timing{}.longest_pause_ms / 1000;
    download_waits.patience_ms = download_timing{}.patience_ms / 1000;
  }
  // Puts back all the fields, also those a test set for itself afterwards, such as a patience of 0
  // or a head deadline of 100 ms.
  ~short_waits() { download_waits = saved_; }
  // A copy would write the saved values back a second time, at the end of its own life.
  short_waits(const short_waits&) = delete;
  short_waits& operator=(const short_waits&) = delete;

 private:
  download_timing saved_;
};

// Every event a download told, as text.
struct progress_log final : transfer_progress {
  std::vector<std::wstring> events;
  // Called for each event on the thread that reports it, so a test can change the server's script
  // in the middle of a transfer. The default does nothing but is not empty, because calling an
  // empty std::function throws.
  std::function<void(const std::wstring&)> on_event = [](const std::wstring&) {};
  void fetching(const std::wstring& path, std::uint64_t size) override {
    note(L"fetching " + path + L" " + std::to_wstring(size));
  }
  void resumed(std::uint64_t bytes) override { note(L"resumed " + std::to_wstring(bytes)); }
  void received(std::uint64_t bytes) override { note(L"received " + std::to_wstring(bytes)); }
  void waiting(std::uint32_t seconds) override { note(L"waiting " + std::to_wstring(seconds)); }
  void fetched() override { note(L"fetched"); }
  // The event is stored before the hook runs, so a hook finds the current event already in the
  // list.
  void note(const std::wstring& event) {
    events.push_back(event);
    on_event(event);
  }
  // Counts by prefix: rfind with position 0 can match at the start alone. "waiting 0" therefore
  // counts pauses reported as 0 seconds, which the shortened pauses are, but "resumed 10" would
  // count "resumed 100" as well.
  std::size_t count(const std::wstring& start) const {
    return static_cast<std::size_t>(std::count_if(
        events.begin(), events.end(), [&](const auto& e) { return e.rfind(start, 0) == 0; }));
  }
};

// ---- What can be restored ----

TEST(RestorableFiles, OnlyAMissingFileOtherContentOrAFolderInItsPlace) {
  const std::wstring install = L"C:\\Jogos\\Vornaxel RPG";
  // Builds a finding as the inspection would record it, with the entry's full path below the
  // installation folder. The error defaults to 0 for problems that come with no system error.
  const auto finding = [&](problem what, const wchar_t* name, DWORD error = 0) {
    recorded_finding f;
    f.what = what;
    f.entry = install + L'\\' + name;
    f.error = error;
    return f;
  };
  inspection found;
  found.install_dir = install;
  for (auto& step : found.steps) step.examined = true;
  found.steps[1].findings = {
      finding(problem::missing, L"d3dcompiler_47.dll", ERROR_FILE_NOT_FOUND),
      finding(problem::digest_differs, L"data.zip"),
      finding(problem::reparse_point, L"Vornaxel RPG_dx.exe"),
      finding(problem::unreadable, L"Vornaxel RPG_gl.exe", ERROR_SHARING_VIOLATION),
      // There, or maybe, but out of reach: no content of another release.
      finding(problem::missing, L"Vornaxel.ico", ERROR_ACCESS_DENIED),
      finding(problem::folder_in_place, L"libEGL.dll"),
  };
  // Three of the six findings remain, in the order they were found. The two with problem::missing
  // differ in their error alone: ERROR_FILE_NOT_FOUND gives an item with an empty place,
  // ERROR_ACCESS_DENIED gives none, since the file may well be there.
  const std::vector<restore_item> items = restorable_files(found);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].file, release_row(L"d3dcompiler_47.dll"));
  EXPECT_EQ(items[0].old, restore_item::place::empty);
  EXPECT_EQ(items[1].path, install + L"\\data.zip");
  EXPECT_EQ(items[1].old, restore_item::place::file);
  EXPECT_EQ(items[2].file, release_row(L"libEGL.dll"));
  EXPECT_EQ(items[2].old, restore_item::place::folder);
  // The sum is over the release's sizes, not over what lies in the folder now, because it tells
  // how much has to be downloaded.
  EXPECT_EQ(total_size(items), protected_files[release_row(L"d3dcompiler_47.dll")].size +
                                   protected_files[release_row(L"data.zip")].size +
                                   protected_files[release_row(L"libEGL.dll")].size);

  SCOPED_TRACE("an installation folder that is a link, or out of reach, takes nothing in");
  recorded_finding link = finding(problem::reparse_point, L"");
  // An empty name would leave a trailing backslash on the path, so the entry is set to the folder
  // itself. The six findings of steps[1] are still there, and the list must come out empty all the
  // same.
  link.entry = install;
  found.steps[0].findings = {link};
  EXPECT_TRUE(restorable_files(found).empty());
}

// ---- One download ----

// What a download wrote, as a sink that keeps it in memory.
struct memory_sink final : download_sink {
  std::string bytes;
  int restarts = 0;
  // A limit on the total, not on one write. The default npos is never reached, and 0 makes the
  // first write that carries any bytes fail.
  std::size_t refuse_after = std::string::npos;  // writes fail once this much is written
  // The download asks for the rest of the file from this count on, so a test can fake an earlier,
  // interrupted transfer by filling bytes beforehand.
  std::uint64_t written() const override { return bytes.size(); }
  // Counts its calls, so a test can tell a file that was started again from one that was
  // continued, though both end with the same bytes.
  bool restart() override {
    ++restarts;
    bytes.clear();
    return true;
  }
  // All or nothing: a chunk that would pass the limit leaves bytes as they were, so written()
  // stays true to what is held.
  bool write(const BYTE* data, DWORD count) override {
    if (bytes.size() + count > refuse_after) return false;
    bytes.append(reinterpret_cast<const char*>(data), count);
    return true;
  }
  // The same code whether or not a write failed; a test finds it again as the code of an
  // unwritable download.
  DWORD error() const override { return ERROR_DISK_FULL; }
};

// Runs download() against the fake server for one small file, LICENSE. The order of the members
// matters: the waits are shortened and the server stands before the session is opened through net,
// and the destructor closes the session while the server still exists. That session is the one
// handle the tests expect to find open after a transfer.
class Download : public ::testing::Test {
 protected:
  Download() : session(net.WinHttpOpen(L"test", 0, nullptr, nullptr, 0)) {}
  ~Download() override { net.WinHttpCloseHandle(session); }

  // Downloads the release's LICENSE as the server is told to answer.
  download_result fetch() {
    // The expected size comes from the release's table and not from the scripted answer, so a test
    // that lengthens or shortens the body makes the two disagree.
    return download(session, release_file_urls[row], protected_files[row].size, sink, &progress,
                    cancel);
  }
  // The server's list of requests grows for the whole test, so a case notes its length first and
  // looks only at what came after. An empty string is a request without a range, for the whole
  // file.
  std::vector<std::wstring> ranges_since(std::size_t before) const {
    std::vector<std::wstring> ranges;
    for (std::size_t i = before; i < server.requests().size(); ++i)
      ranges.push_back(server.requests()[i].range);
    return ranges;
  }

  const short_waits waits;
  fake_release_server server;
  const std::size_t row = release_row(L"LICENSE");
  // A reference into the server's script: assigning a fresh answer to it resets all the scripted
  // behaviour of this file at once, and the server sees it on the next request.
  fake_release_server::answer& answer = server.file(row);
  // A copy taken before any test touches the answer, so the expected bytes stay the release's when
  // a case changes the body.
  const std::string release = answer.body;
  memory_sink sink;
  progress_log progress;
  cancellation cancel;
  const HINTERNET session;
};

TEST_F(Download, TakesExactlyTheFilesSizeAndGoesOnAfterABreakFromWhereItStopped) {
  // One case: how the server behaves, then the requests it must have seen and how often the sink
  // had to begin again.
  struct row {
    const char* case_name;
    bool honours_range;
    int drops;
    std::size_t drop_after;
    std::vector<std::wstring> ranges;  // asked for, request by request
    int restarts;
  };
  const std::size_t half = release.size() / 2;
  // An open-ended range: the byte at index half is the first one not yet held, since indexes count
  // from 0.
  const std::wstring rest = L"bytes=" + std::to_wstring(half) + L"-";
  // In the last case the first request brings half the file, the second asks for the rest but gets
  // a 200 with everything, and the third asks without a range. Appending that 200 to the half
  // already held would have spoilt the file, hence the one restart.
  const row rows[] = {
      {"whole at once", true, 0, 0, {L""}, 0},
      {"a break, then the rest with 206", true, 1, half, {L"", rest}, 0},
      // The whole file again is no answer to go on from: asked for anew,
      // once the file has started again.
      {"a break, then everything again with 200", false, 1, half, {L"", rest, L""}, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    answer.honours_range = r.honours_range;
    answer.drops = r.drops;
    answer.drop_after = r.drop_after;
    // The sink must be empty for each case, or the first request would already ask for a range.
    sink = memory_sink{};
    const std::size_t before = server.requests().size();
    EXPECT_EQ(fetch().outcome, download_outcome::complete);
    EXPECT_EQ(sink.bytes, release);
    EXPECT_EQ(ranges_since(before), r.ranges);
    EXPECT_EQ(sink.restarts, r.restarts);
  }
}

TEST_F(Download, WaitsOutAnOutageWithGrowingPausesAndAnyByteFurtherStartsThePatienceAgain) {
  SCOPED_TRACE("a break, then a server that refuses every connection for a while");
  const std::size_t half = release.size() / 2;
  answer.drops = 1;
  answer.drop_after = half;
  answer.refusal = ERROR_WINHTTP_CANNOT_CONNECT;
  progress.on_event = [&](const std::wstring& event) {
    // The outage is set only once the first half has arrived. Set from the beginning, it would
    // refuse the first connection, and there would be no break to go on from.
    if (event.rfind(L"received", 0) == 0 && sink.bytes.size() == half) answer.refusals = 5;
  };
  EXPECT_EQ(fetch().outcome, download_outcome::complete);
  // The second part may pass through the same byte count, and the hook would then add an outage to
  // it.
  progress.on_event = [](const std::wstring&) {};
  EXPECT_EQ(sink.bytes, release);
  const std::wstring rest = L"bytes=" + std::to_wstring(half) + L"-";
  // Seven requests: the first for the whole file, five that are refused, and one that brings the
  // rest. All but the first name the same range, since nothing arrives during the outage.
  std::vector<std::wstring> asked(7, rest);
  asked[0] = L"";
  EXPECT_EQ(ranges_since(0), asked);
  EXPECT_EQ(progress.count(L"waiting 0"), 6u) << "a wait before each try after the first";
  EXPECT_EQ(progress.count(L"resumed " + std::to_wstring(half)), 6u)
      << "each try after the break goes on from where it stopped";

  SCOPED_TRACE("a connection that breaks off every few bytes, each time a little further");
  answer = fake_release_server::answer{release};
  answer.drops = 1000;
  // Every answer breaks off after 5 bytes, but each one brings the file further, so the patience
  // never runs out although there may be many more than eight tries.
  answer.drop_after = 5;
  sink = memory_sink{};
  const std::size_t before = server.requests().size();
  EXPECT_EQ(fetch().outcome, download_outcome::complete);
  EXPECT_EQ(sink.bytes, release);
  // The size divided by 5, rounded up: a file of 12 bytes takes 5, 5 and 2, and (12 + 4) / 5 is 3.
  // For a multiple of 5 the last answer also breaks off, but the file is complete by then.
  EXPECT_EQ(server.requests().size() - before, (release.size() + 4) / 5)
      << "more tries than a server that gives nothing has";
}

TEST_F(Download, GivesUpOnceItsPausesWithoutProgressAddUpToItsPatience) {
  struct row {
    const char* case_name;
    // A plain function pointer, so the scripts are lambdas without captures and get the answer and
    // the server handed to them.
    void (*script)(fake_release_server::answer&, fake_release_server&);
    download_outcome outcome;
    DWORD code;
    std::size_t requests;
  };
  // Pauses of 1, 2, 4, 8, 15, 15 and 15, a minute in all (here in
  // milliseconds): eight tries, and for a server that ignores Range, a try
  // that starts the file again after each but the last.
  const row rows[] = {
      {"nothing listens",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_WINHTTP_CANNOT_CONNECT;
       },
       download_outcome::unreachable, ERROR_WINHTTP_CANNOT_CONNECT, 8},
      {"the name is not found",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_WINHTTP_NAME_NOT_RESOLVED;
       },
       download_outcome::unreachable, ERROR_WINHTTP_NAME_NOT_RESOLVED, 8},
      {"no answer in time",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_WINHTTP_TIMEOUT;
       },
       download_outcome::no_answer, ERROR_WINHTTP_TIMEOUT, 8},
      {"a 503",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.status = HTTP_STATUS_SERVICE_UNAVAIL;
       },
       download_outcome::server_error, HTTP_STATUS_SERVICE_UNAVAIL, 8},
      {"a server that ignores Range and breaks off at the same byte every time",
       [](fake_release_server::answer& a, fake_release_server&) {
         // The first request stops at half. Each of the seven waits is then followed by a ranged
         // request answered with the whole file and by one from the start, which breaks at the
         // same byte: 1 + 7 * 2 = 15. Reaching an old position again must not count as progress,
         // or the patience would begin anew each time.
         a.honours_range = false;
         a.drops = 1000;
         a.drop_after = a.body.size() / 2;
       },
       download_outcome::broken, 0, 15},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    answer = fake_release_server::answer{release};
    // The send error belongs to the server and not to the answer, so a fresh answer does not clear
    // it, and it would leak into the next case.
    server.send_error = 0;
    r.script(answer, server);
    sink = memory_sink{};
    // A new log for each case, so that the count of waits below is this case's own.
    progress = progress_log{};
    const std::size_t before = server.requests().size();
    const download_result result = fetch();
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code);
    EXPECT_EQ(server.requests().size() - before, r.requests);
    // Eight tries have seven waits between them: nothing is waited for after the last try. The
    // same number holds for the server that ignores Range, as its extra requests come without a
    // pause.
    EXPECT_EQ(progress.count(L"waiting 0"), 7u);
  }
}

TEST_F(Download, RefusesAnyOtherAnswerAtOnceAndSaysWhich) {
  struct row {
    const char* case_name;
    void (*script)(fake_release_server::answer&, fake_release_server&);
    download_outcome outcome;
    DWORD code;
    // Whether any byte reached the sink. Most refusals are settled by the head of the answer,
    // before the body is read.
    bool body_read;
    std::size_t requests;
  };
  const row rows[] = {
      {"a byte more, announced",
       [](fake_release_server::answer& a, fake_release_server&) { a.body += 'x'; },
       download_outcome::wrong_size, 0, false, 1},
      {"a byte short, announced",
       [](fake_release_server::answer& a, fake_release_server&) { a.body.pop_back(); },
       download_outcome::wrong_size, 0, false, 1},
      {"a byte more, unannounced: nothing beyond the size is written",
       [](fake_release_server::answer& a, fake_release_server&) {
         // With no length announced, the surplus shows only in the body. The sink is expected to
         // stay empty: not even the bytes that lie within the size are written.
         a.body += 'x';
         a.announces_length = false;
       },
       download_outcome::wrong_size, 0, false, 1},
      {"a byte short, unannounced: the end comes early, and the rest is of another size",
       [](fake_release_server::answer& a, fake_release_server&) {
         // Nothing in the head tells that a byte is lacking, so what comes is written. The end
         // before the full size looks like a break, a second request asks for the rest, and its
         // answer shows that the size is another one.
         a.body.pop_back();
         a.announces_length = false;
       },
       download_outcome::wrong_size, 0, true, 2},
      {"not published",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.status = HTTP_STATUS_NOT_FOUND;
       },
       download_outcome::not_published, HTTP_STATUS_NOT_FOUND, false, 1},
      {"a server error",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.status = HTTP_STATUS_SERVER_ERROR;
       },
       download_outcome::server_error, HTTP_STATUS_SERVER_ERROR, false, 1},
      {"a proxy that asks for a login, answering in the server's place",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.status = HTTP_STATUS_PROXY_AUTH_REQ;
       },
       download_outcome::proxy_login, HTTP_STATUS_PROXY_AUTH_REQ, false, 1},
      {"a redirect to http://",
       [](fake_release_server::answer& a, fake_release_server&) {
         // Refused without being followed: the count of one request shows that nothing was asked
         // of the http address.
         a.status = HTTP_STATUS_REDIRECT;
         a.location = L"http://downloads.vornaxel.test/cliente/x";
       },
       download_outcome::redirected_to_http, HTTP_STATUS_REDIRECT, false, 1},
      {"a redirect to itself, every time",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.status = HTTP_STATUS_REDIRECT;
         // The address is looked up again because a lambda without captures cannot reach the
         // fixture's members, and because row names the struct here.
         a.location = release_file_urls[release_row(L"LICENSE")];
       },
       download_outcome::too_many_redirects, 0, false, most_redirects + 1},
      {"an answer WinHTTP cannot read (under Wine, a 100 Continue first)",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
       },
       download_outcome::unreadable_answer, ERROR_WINHTTP_INVALID_SERVER_RESPONSE, false, 1},
      {"a flood of header lines, which runs Wine out of memory",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_OUTOFMEMORY;
       },
       download_outcome::unreadable_answer, ERROR_OUTOFMEMORY, false, 1},
      // The certificate cannot be read back here: a failure without a
      // reason, looked at with a HEAD, never a second GET.
      {"a secure channel that fails",
       [](fake_release_server::answer&, fake_release_server& s) {
         // Two requests are expected here, and the loop below checks that the second is a HEAD, so
         // the file itself is not asked for over a channel that has just failed.
         s.send_error = ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
       },
       download_outcome::insecure, ERROR_WINHTTP_SECURE_CHANNEL_ERROR, false, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    answer = fake_release_server::answer{release};
    server.send_error = 0;
    r.script(answer, server);
    sink = memory_sink{};
    const std::size_t before = server.requests().size();
    const download_result result = fetch();
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code);
    EXPECT_EQ(!sink.bytes.empty(), r.body_read);
    // Stops the test on a wrong count, because the loop below goes by these requests.
    ASSERT_EQ(server.requests().size() - before, r.requests);
    // The condition reads: GET for the first request and for all requests of other outcomes, HEAD
    // for the later requests of an insecure one.
    for (std::size_t i = before; i < server.requests().size(); ++i)
      EXPECT_EQ(server.requests()[i].verb,
                i == before || r.outcome != download_outcome::insecure ? L"GET" : L"HEAD");
  }

  SCOPED_TRACE("a redirect to a path on the same server, followed");
  answer = fake_release_server::answer{release};
  // The last case of the table left a send error behind, which would stop this request before it
  // got any redirect.
  server.send_error = 0;
  answer.status = HTTP_STATUS_REDIRECT;
  // A location without scheme or host has to be resolved against the address that was asked, which
  // keeps it on https and on the same server.
  answer.location = L"/espelho/LICENSE";
  server.at(L"https://downloads.vornaxel.test/espelho/LICENSE").body = release;
  sink = memory_sink{};
  EXPECT_EQ(fetch().outcome, download_outcome::complete);
  EXPECT_EQ(sink.bytes, release);
  EXPECT_EQ(server.requests().back().url, L"https://downloads.vornaxel.test/espelho/LICENSE");

  SCOPED_TRACE("a sink that takes no more");
  answer = fake_release_server::answer{release};
  sink = memory_sink{};
  sink.refuse_after = 0;
  // Here the server does nothing wrong. The result must carry the sink's own error and not be
  // taken for a network failure, which would be tried again.
  const download_result result = fetch();
  EXPECT_EQ(result.outcome, download_outcome::unwritable);
  EXPECT_EQ(result.code, DWORD{ERROR_DISK_FULL});
  // Checked after all the cases above, so a request or connection left open by any one of the
  // outcomes would show here.
  EXPECT_EQ(server.open_handles(), 1u) << "only the session is still open";
}

TEST_F(Download, GoesOnFromWhatTheSinkAlreadyHolds) {
  const std::size_t part = release.size() / 3;
  sink.bytes = release.substr(0, part);
  EXPECT_EQ(fetch().outcome, download_outcome::complete);
  EXPECT_EQ(sink.bytes, release);
  EXPECT_EQ(ranges_since(0), std::vector<std::wstring>{L"bytes=" + std::to_wstring(part) + L"-"});
  ASSERT_FALSE(progress.events.empty());
  // The first event is the resumption itself: the player hears where the transfer starts from
  // before any bytes are counted.
  EXPECT_EQ(progress.events.front(), L"resumed " + std::to_wstring(part));
}

// A server that takes the request and never sends its answer's head, as
// Windows ends a blocked call when its handle is closed, and as Wine does
// not: each try ends at the deadline all the same.
TEST_F(Download, ANeverAnsweringServerEndsEachTryAtItsDeadline) {
  for (const bool as_wine : {false, true}) {
    SCOPED_TRACE(as_wine ? "the blocked call outlives its handle" : "the handle's closing ends it");
    server.blocked_calls_outlive_close = as_wine;
    answer = fake_release_server::answer{release};
    answer.silent = true;
    // No patience means that the first failure is final, so the time measured is that of one try
    // and holds no pauses.
    download_waits.patience_ms = 0;  // one try
    download_waits.head_deadline_ms = 100;
    const auto began = steady_clock::now();
    const download_result result = fetch();
    const auto took = steady_clock::now() - began;
    EXPECT_EQ(result.outcome, download_outcome::no_answer);
    EXPECT_EQ(result.code, DWORD{ERROR_WINHTTP_TIMEOUT});
    // The lower bound shows that the deadline ended the try and not some earlier failure. The
    // upper one leaves a loaded machine plenty of room and still catches a wait for a call that
    // never returns.
    EXPECT_GE(took, std::chrono::milliseconds(download_waits.head_deadline_ms));
    EXPECT_LT(took, std::chrono::seconds(2));
    EXPECT_EQ(server.open_handles(), 1u) << "only the session is still open";
  }
}

TEST_F(Download, ACancelEndsAWaitAndABlockedReadAtOnce) {
  // A pause this long could not end by itself within the two seconds allowed below, so an early
  // return has to come from the cancel.
  download_waits.first_pause_ms = 60000;
  answer.refusals = 1;
  progress.on_event = [&](const std::wstring& event) {
    // Cancels from inside the event, on the downloading thread itself, so no second thread is
    // needed for this half of the test.
    if (event.rfind(L"waiting", 0) == 0) cancel.cancel();
  };
  auto began = steady_clock::now();
  EXPECT_EQ(fetch().outcome, download_outcome::cancelled) << "a wait";
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(2));

  for (const bool as_wine : {false, true}) {
    SCOPED_TRACE(as_wine ? "the blocked call outlives its handle" : "the handle's closing ends it");
    // The fixture's cancellation has already been used by the wait above and would end these
    // downloads at once. Each pass takes its own, and calls download() directly because fetch()
    // would pass the other.
    cancellation stop;
    server.blocked_calls_outlive_close = as_wine;
    answer = fake_release_server::answer{release};
    answer.stall_after = 10;
    progress.on_event = [](const std::wstring&) {};
    std::thread canceller([&] {
      // Waits until the read is really blocked before it cancels. A cancel that came earlier would
      // be noticed between two calls and would prove nothing about a blocked one.
      if (server.wait_for_blocked_call(10000)) stop.cancel();
    });
    sink = memory_sink{};
    began = steady_clock::now();
    const download_result result =
        download(session, release_file_urls[row], release.size(), sink, &progress, stop);
    // Joined before anything is checked: the thread uses stop, which ends with this pass, and a
    // std::thread destroyed while joinable ends the program.
    canceller.join();
    EXPECT_EQ(result.outcome, download_outcome::cancelled);
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(2));
    // The ten bytes that came before the stall are kept, and nothing that arrives after the cancel
    // is added to them.
    EXPECT_EQ(sink.bytes, release.substr(0, 10));
    EXPECT_EQ(server.open_handles(), 1u) << "only the session is still open";
  }
}

// ---- The temporary file ----

PHANDLER_ROUTINE interrupt_handler = nullptr;
// Stands in for SetConsoleCtrlHandler: the handler is remembered but not registered, so a test can
// call it like the console would. A removal is accepted and leaves the pointer as it was.
BOOL WINAPI keep_handler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) interrupt_handler = handler;
  return TRUE;
}
HANDLE temporary_handle = INVALID_HANDLE_VALUE;
// Passes the call on and remembers the handle of a newly created file. Opens of existing entries
// have another disposition and do not replace it.
HANDLE WINAPI note_temporary(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE model) {
  // Goes through real_os, as the other hooks do: the entry in os now leads to this very function,
  // and calling it would never return.
  const HANDLE handle = real_os.CreateFileW(path, access, share, sa, disposition, flags, model);
  if (disposition == CREATE_NEW && handle != INVALID_HANDLE_VALUE) temporary_handle = handle;
  return handle;
}

const char* digest_of(const wchar_t* name) { return protected_files[release_row(name)].digest; }
std::uint64_t size_of(const wchar_t* name) { return protected_files[release_row(name)].size; }

// Gives each test an empty folder and a way to make a temporary file in it. The members depend on
// their order: final_path is worked out from folder, and restore, being declared first, is
// destroyed last, after the folder.
class TemporaryFile : public ::testing::Test {
 protected:
  // The object is built directly in the caller's variable, without a move, so its handle has one
  // owner from the start.
  temporary_file make(const wchar_t* name = L"data.zip") {
    return temporary_file(folder.path(), final_path, digest_of(name), size_of(name));
  }
  const os_override restore;
  const temp_folder folder;
  const std::wstring final_path = [&] {
    DWORD error = 0;
    // value() throws when the folder cannot be identified, so no test goes on with an unusable
    // path.
    return identify(folder.path(), error).value().final_path;
  }();
};

TEST_F(TemporaryFile, IsNamedFromTheDigestSharedForReadingOnlyAndGoesUnlessPlaced) {
  const char* digest = digest_of(L"data.zip");
  const std::wstring path = folder / temporary_name(digest);
  // The name is made from the digest alone, so a later run finds what an earlier one left of the
  // same content. The number is written from the second name on.
  EXPECT_EQ(temporary_name(digest),
            L"vornaxel-restore-" + std::wstring(digest, digest + 64) + L".tmp");
  EXPECT_EQ(temporary_name(digest, 2),
            L"vornaxel-restore-" + std::wstring(digest, digest + 64) + L"-2.tmp");
  {
    temporary_file file = make();
    ASSERT_TRUE(file.made());
    EXPECT_EQ(file.path(), path);
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
    // This open shares both reading and writing, so the refusal can only come from what the
    // temporary file itself allows others.
    EXPECT_EQ(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "another writer";
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    // Deleting by path needs the open handle to share deletion, which this one does not.
    EXPECT_FALSE(::DeleteFileW(path.c_str())) << "a delete by path";
    temporary_file second = make();
    ASSERT_TRUE(second.made()) << "a second one takes the next name";
    EXPECT_EQ(second.path(), folder / temporary_name(digest, 2));
  }
  // Both files were alive until the end of the block; the numbered one has to clean up after
  // itself just like the first.
  EXPECT_TRUE(names_in(folder.path()).empty()) << "gone when not placed";

  {
    temporary_file file = make();
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
    ASSERT_TRUE(file.restart());
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("abc"), 3));
    // SHA-256("abc"): what was written before the restart counts no more.
    EXPECT_EQ(file.digest(),
              std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    write_file(folder / L"taken.txt", "x");
    // The target exists, so the rename is refused instead of replacing it. The object stays usable
    // after that: the next call places the same file under a free name.
    EXPECT_EQ(file.place(folder / L"taken.txt"), temporary_file::placing::refused);
    EXPECT_EQ(file.error(), DWORD{ERROR_ALREADY_EXISTS});
    // The content is "abc" and not that of data.zip, and still it is placed: place() does not
    // compare digests. Whoever calls it has to check digest() first.
    EXPECT_EQ(file.place(folder / L"data.zip"), temporary_file::placing::placed);
  }
  EXPECT_EQ(read_file(folder / L"data.zip"), "abc");
  EXPECT_EQ(read_file(folder / L"taken.txt"), "x");
  // The taken file and the placed one. The temporary name is gone because the file was renamed,
  // not copied.
  EXPECT_EQ(names_in(folder.path()).size(), 2u);
}

// Writes at most half of what it is given, and says it wrote that.
BOOL WINAPI write_half(HANDLE file, LPCVOID bytes, DWORD count, LPDWORD wrote, LPOVERLAPPED o) {
  // A single byte is written whole, since half of it would be zero and a caller's loop would never
  // get on. Eight bytes go out as 4, 2, 1 and 1.
  return real_os.WriteFile(file, bytes, count > 1 ? count / 2 : count, wrote, o);
}

TEST_F(TemporaryFile, WritesTheRestOfWhatAWriteLeft) {
  os.WriteFile = write_half;
  {
    temporary_file file = make();
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("abcdefgh"), 8));
    // Counts the bytes once each, however many calls they took. A writer that trusted the first
    // call would have kept four of the eight.
    EXPECT_EQ(file.written(), 8u);
    EXPECT_EQ(file.place(folder / L"data.zip"), temporary_file::placing::placed);
  }
  EXPECT_EQ(read_file(folder / L"data.zip"), "abcdefgh");
}

// The calls that flush or rename a file, with its handle, in order.
std::vector<std::pair<std::string, HANDLE>> placing_calls;
// Notes the flush before doing it, so the list has the order in which the calls were made.
BOOL WINAPI note_flush(HANDLE file) {
  placing_calls.emplace_back("flush", file);
  return real_os.FlushFileBuffers(file);
}
BOOL WINAPI note_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
  // Other kinds of information, such as a mark for deletion, are passed on without a note, because
  // the test counts on exactly two entries.
  if (what == FileRenameInfo) placing_calls.emplace_back("rename", file);
  return real_os.SetFileInformationByHandle(file, what, info, size);
}

TEST_F(TemporaryFile, IsFlushedBeforeItsRenameThroughTheSameHandle) {
  // The list is global and is cleared so that calls from elsewhere do not count here.
  placing_calls.clear();
  os.FlushFileBuffers = note_flush;
  os.SetFileInformationByHandle = note_information;
  temporary_file file = make();
  ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("abc"), 3));
  ASSERT_EQ(file.place(folder / L"data.zip"), temporary_file::placing::placed);
  ASSERT_EQ(placing_calls.size(), 2u);
  // The order matters when the machine loses power: renamed first, a file could stand under its
  // final name while its contents had not reached the disk.
  EXPECT_EQ(placing_calls[0].first, "flush");
  EXPECT_EQ(placing_calls[1].first, "rename");
  // Renaming through the handle that wrote the bytes moves that very file, whatever its old path
  // may name by then.
  EXPECT_EQ(placing_calls[0].second, placing_calls[1].second);
}

// Renames the file elsewhere and puts another file at the place asked for,
// as a Unix process can under Wine while the download runs.
std::wstring impostor_place;
BOOL WINAPI rename_then_swap(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info, DWORD size) {
  if (what != FileRenameInfo) return real_os.SetFileInformationByHandle(file, what, info, size);
  const std::wstring aside = impostor_place + L".aside";
  // FILE_RENAME_INFO ends in an array of one character, so the name needs room beyond the struct.
  // The vector starts as zeros, which leaves the replace flag off, the root directory null and the
  // name terminated.
  std::vector<BYTE> buffer(sizeof(FILE_RENAME_INFO) + aside.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The length is in bytes and not in characters, and leaves out the terminator.
  rename->FileNameLength = static_cast<DWORD>(aside.size() * sizeof(wchar_t));
  aside.copy(rename->FileName, aside.size());
  if (!real_os.SetFileInformationByHandle(file, what, rename, static_cast<DWORD>(buffer.size())))
    return FALSE;
  write_file(impostor_place, "outros bytes");
  // The caller is told that its rename worked, and a file does stand at the place it asked for.
  // Nothing but a comparison with the file it wrote can tell the difference.
  return TRUE;
}

TEST_F(TemporaryFile, IsPlacedOnlyWhenThePlaceHoldsTheVeryFileItWrote) {
  impostor_place = folder / L"data.zip";
  os.SetFileInformationByHandle = rename_then_swap;
  temporary_file file = make();
  ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("abc"), 3));
  EXPECT_EQ(file.place(impostor_place), temporary_file::placing::unproven);
  // No system call failed, so there is no error to report; a caller has to look at the outcome and
  // not at the code.
  EXPECT_EQ(file.error(), 0u);
}

TEST_F(TemporaryFile, CtrlCWhileItIsWrittenMarksItToGoWithTheProgram) {
  // Both hooks are set before the file is made, since it is the making that creates the file and
  // registers the handler.
  os.SetConsoleCtrlHandler = keep_handler;
  os.CreateFileW = note_temporary;
  temporary_file file = make(L"LICENSE");
  ASSERT_TRUE(file.made());
  ASSERT_NE(interrupt_handler, nullptr);
  ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
  // FALSE tells the console that the event was not dealt with, so the next handler, in the end the
  // default one, still ends the program.
  EXPECT_FALSE(interrupt_handler(CTRL_C_EVENT)) << "the program ends as it would have";
  // The program's end closes its handles.
  ::CloseHandle(temporary_handle);
  // The handler left the file marked for deletion, so closing the handle was enough to make it go,
  // with no destructor run.
  EXPECT_TRUE(names_in(folder.path()).empty());
}

// Ctrl+C as it comes right after the rename, on a thread of its own, as
// the console sends it, before the file's handle is closed.
std::thread interrupt_after_rename;
BOOL WINAPI rename_then_interrupt(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info,
                                  DWORD size) {
  const BOOL done = real_os.SetFileInformationByHandle(file, what, info, size);
  // Only after a rename that worked. The handler gets a thread of its own, so it can run at the
  // same time as the rest of place(), and place() does not have to wait for it here.
  if (what == FileRenameInfo && done)
    interrupt_after_rename = std::thread([] { interrupt_handler(CTRL_C_EVENT); });
  return done;
}

TEST_F(TemporaryFile, CtrlCJustAfterTheRenameLeavesThePlacedFile) {
  os.SetConsoleCtrlHandler = keep_handler;
  os.SetFileInformationByHandle = rename_then_interrupt;
  {
    temporary_file file = make(L"LICENSE");
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
    EXPECT_EQ(file.place(folder / L"LICENSE"), temporary_file::placing::placed);
    ASSERT_TRUE(interrupt_after_rename.joinable());
    // Joined while the file object is still alive, so the handler has finished before the
    // destructor runs. The file is read after both and must have outlived them.
    interrupt_after_rename.join();
  }
  EXPECT_EQ(read_file(folder / L"LICENSE"), "ola");
}

// A handle that cannot mark its file for deletion.
BOOL WINAPI refuse_disposition(HANDLE file, FILE_INFO_BY_HANDLE_CLASS what, LPVOID info,
                               DWORD size) {
  // Refuses the mark for deletion alone; renames and other information still reach the system.
  if (what == FileDispositionInfo) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return real_os.SetFileInformationByHandle(file, what, info, size);
}

TEST_F(TemporaryFile, IsDeletedByItsPathWhenItsHandleCannotMarkIt) {
  os.SetFileInformationByHandle = refuse_disposition;
  {
    temporary_file file = make();
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
  }
  // The mark was refused, so the file would have stayed when its handle closed. That it is gone
  // shows the second way, by path.
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST_F(TemporaryFile, GoesOnFromWhatAKilledRunLeftOfThisVeryFile) {
  // The release's real bytes are needed, because the digest of kept and new bytes together is
  // compared with the one in the table.
  const std::string release = read_file(release_dir() + L"\\data.zip");
  const std::wstring name = temporary_name(digest_of(L"data.zip"));
  struct row {
    const char* case_name;
    std::string left;
    std::uint64_t kept;
  };
  // Kept is what may be continued: 10 of 10 bytes, the whole file, and 0 when the leftover is a
  // byte too long. A longer file cannot be the beginning of this one, so it is emptied although
  // all but its last byte would match.
  const row rows[] = {
      {"a part of it", release.substr(0, 10), 10},
      {"all of it", release, release.size()},
      {"more than the file has: no part of it", release + "x", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    write_file(folder / name, r.left);
    {
      temporary_file file = make();
      ASSERT_TRUE(file.made());
      EXPECT_EQ(file.path(), folder / name);
      EXPECT_EQ(file.written(), r.kept);
      // In the case where everything is there already this is empty, and a write of zero bytes has
      // to succeed too.
      const std::string rest = release.substr(r.kept);
      ASSERT_TRUE(
          file.write(reinterpret_cast<const BYTE*>(rest.data()), static_cast<DWORD>(rest.size())));
      // The kept bytes never passed through write() in this object, so they must have been read
      // from the disk and hashed before the new ones.
      EXPECT_EQ(file.digest(), std::string(digest_of(L"data.zip")))
          << "the bytes read back are hashed";
      EXPECT_EQ(file.place(folder / L"data.zip"), temporary_file::placing::placed);
    }
    EXPECT_EQ(read_file(folder / L"data.zip"), release);
    // place() refuses a name that is taken, so the placed file has to go before the next case.
    remove_tree(folder / L"data.zip");
  }
  EXPECT_EQ(leftover_bytes(folder.path(), digest_of(L"data.zip"), release.size()), 0u);
  // Seven bytes of a partial file count as already there; once a file has been placed, nothing is
  // left to count. The check for room on the drive can take these bytes off what is still to come.
  write_file(folder / name, release.substr(0, 7));
  EXPECT_EQ(leftover_bytes(folder.path(), digest_of(L"data.zip"), release.size()), 7u);
}

TEST_F(TemporaryFile, TakesTheNextNameOfItsFamilyPastWhatItMustNotTouch) {
  const char* digest = digest_of(L"data.zip");
  const std::wstring first = folder / temporary_name(digest);
  SCOPED_TRACE("a folder, a read-only file, a file another program holds");
  make_folder(first);
  write_file(first + L"\\dentro.txt", "dentro");
  write_file(folder / temporary_name(digest, 2), "somente leitura");
  ::SetFileAttributesW((folder / temporary_name(digest, 2)).c_str(), FILE_ATTRIBUTE_READONLY);
  write_file(folder / temporary_name(digest, 3), "em uso");
  // Shares reading alone, so the temporary file cannot be opened for writing under this name for
  // as long as the handle lives.
  const HANDLE held = ::CreateFileW((folder / temporary_name(digest, 3)).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  write_file(folder / temporary_name(digest, 5), "sobra");
  {
    temporary_file file = make();
    ASSERT_TRUE(file.made());
    // The first three names belong to something that must stay, so the fourth is the first free
    // one. The fifth was an ordinary leftover and is removed when the file is made, since the
    // search stopped before it.
    EXPECT_EQ(file.path(), folder / temporary_name(digest, 4));
    EXPECT_FALSE(exists_entry(folder / temporary_name(digest, 5)))
        << "a leftover of the family goes";
  }
  ::CloseHandle(held);
  EXPECT_EQ(read_file(first + L"\\dentro.txt"), "dentro");
  EXPECT_EQ(read_file(folder / temporary_name(digest, 2)), "somente leitura");
  EXPECT_EQ(read_file(folder / temporary_name(digest, 3)), "em uso");
  ::SetFileAttributesW((folder / temporary_name(digest, 2)).c_str(), FILE_ATTRIBUTE_NORMAL);

  SCOPED_TRACE("every name of the family taken");
  // The first name is still the folder made above. The others are turned into folders too, up to
  // and including temporary_names, so that none is left to take.
  for (int number = 2; number <= temporary_names; ++number) {
    remove_tree(folder / temporary_name(digest, number));
    make_folder(folder / temporary_name(digest, number));
  }
  temporary_file file = make();
  EXPECT_FALSE(file.made());
  EXPECT_TRUE(file.blocked());
  // The path names the first of the blocked entries, so that a message can tell the player what is
  // in the way.
  EXPECT_EQ(file.path(), first);
}

TEST_F(TemporaryFile, LeftoversOfAnEarlierRunGoButNothingElse) {
  const std::wstring leftover = temporary_name(protected_files[0].digest);
  write_file(folder / leftover, "partial");
  write_file(folder / temporary_name(protected_files[2].digest, 8), "partial");
  write_file(folder / temporary_name(protected_files[3].digest), "kept: restored now");
  write_file(folder / (L"vornaxel-restore-" + std::wstring(64, L'A') + L".tmp"), "not hex");
  write_file(folder / L"vornaxel-restore-1234.tmp", "too short");
  // The prefix has 17 characters and the digest 64, so the first 81 are the name without its
  // ending. The number added is beyond those that temporary_name() is used with here.
  write_file(folder / (temporary_name(protected_files[0].digest).substr(0, 81) + L"-9.tmp"),
             "no family name");
  make_folder(folder / temporary_name(protected_files[1].digest));
  // A std::string, so that the comparison with the string_view below is by content.
  const std::string kept = protected_files[3].digest;
  // The callback decides by digest which leftovers may go. One answer covers the whole family of a
  // digest, so -8 of the third file goes just as the plain name of the first does.
  remove_leftover_temporary_files(folder.path(), final_path,
                                  [&](std::string_view digest) { return digest != kept; });
  std::vector<std::wstring> names = names_in(folder.path());
  std::sort(names.begin(), names.end());
  std::vector<std::wstring> left = {
      temporary_name(protected_files[1].digest), temporary_name(protected_files[3].digest),
      L"vornaxel-restore-1234.tmp", L"vornaxel-restore-" + std::wstring(64, L'A') + L".tmp",
      temporary_name(protected_files[0].digest).substr(0, 81) + L"-9.tmp"};
  // The folder lists its names in no order a test could rely on, so both lists are sorted before
  // they are compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(names, left);

  SCOPED_TRACE("one that another run still writes");
  {
    // The callback below agrees to everything, so what keeps this file is its open handle. The
    // leftover of protected_files[3], spared before by the callback alone, goes this time.
    temporary_file writing(folder.path(), final_path, protected_files[0].digest,
                           protected_files[0].size);
    ASSERT_TRUE(writing.made());
    remove_leftover_temporary_files(folder.path(), final_path,
                                    [](std::string_view) { return true; });
    EXPECT_TRUE(exists_entry(writing.path()));
    EXPECT_FALSE(exists_entry(folder / temporary_name(protected_files[3].digest)));
  }
}

// ---- Restoring in an installation ----

// The shell's bin as a folder of the test: a move takes the entry there.
std::wstring bin_folder;
int WINAPI recycle_into_bin(LPSHFILEOPSTRUCTW operation) {
  // pFrom is a list of paths that ends in two nulls; this takes the first path, up to its own
  // null.
  const std::wstring from = operation->pFrom;
  // Keeps the last part of the path, with its backslash, as the name in the bin. MoveFileW does
  // not replace, so a second entry of the same name fails, and a nonzero result reports that, as
  // the shell would.
  return ::MoveFileW(from.c_str(), (bin_folder + from.substr(from.rfind(L'\\'))).c_str()) ? 0
                                                                                          : 0x78;
}
int WINAPI refuse_to_recycle(LPSHFILEOPSTRUCTW operation) {
  // The shell can return 0 and still have moved nothing, which it tells by this flag alone. A
  // caller that looked at the return value only would take the entry for recycled.
  operation->fAnyOperationsAborted = TRUE;
  return 0;
}
ULARGE_INTEGER free_space{};
// Fills in the space available to the caller and leaves the two totals alone, so the code under
// test must not use them.
BOOL WINAPI disk_space(LPCWSTR, PULARGE_INTEGER available, PULARGE_INTEGER, PULARGE_INTEGER) {
  *available = free_space;
  return TRUE;
}

// Builds a complete installation and damages three files in three ways, one for each kind of
// place: data.zip has other content, LICENSE is gone, and libEGL.dll is a folder. The tests then
// run the chain from the inspection to the restoring through restore_all() and look at the
// results, the disk, the bin and the server's requests.
class ReleaseRestore : public ::testing::Test {
 protected:
  ReleaseRestore() {
    os.SHFileOperationW = recycle_into_bin;
    bin_folder = root / L"bin";
    make_folder(bin_folder);
    make_folder(install);
    make_folder(user_data);
    // The whole release is copied first, so that the three places changed below are all there is
    // to find.
    copy_release_into(install);
    write_file(install + L"\\data.zip", "alterado");
    remove_tree(install + L"\\LICENSE");
    remove_tree(install + L"\\libEGL.dll");
    make_folder(install + L"\\libEGL.dll");
    write_file(install + L"\\libEGL.dll\\dentro.txt", "dentro");
  }

  // Restores the report's files, each with what became of it; `before`
  // changes the installation once the report is made, before the mending.
  std::map<std::wstring, restore_result> restore_all(
      const std::function<void()>& before = [] {}, cancellation* cancel = nullptr) {
    // The inspection, the folders' identities and the list of items are all made before the
    // installation is changed by the callback, and the guard and the restore after it. The restore
    // therefore works from a report that may be out of date and has to notice that by itself.
    inspection found = inspect({install, user_data});
    const checked_folders folders = identify_checked_folders(found);
    const std::vector<restore_item> items = restorable_files(found);
    // As while the player reads the report.
    before();
    // The guard and the restore are built from found and folders, which are declared earlier and
    // so outlive them.
    const move_guard guard(found, folders);
    release_restore restore(found, folders, guard, &progress, cancel);
    std::map<std::wstring, restore_result> results;
    // An outcome here holds for all the items, for instance too little space, and then no item is
    // tried on its own.
    const std::optional<restore_result> for_all = restore.prepare(items);
    for (const restore_item& item : items) {
      results.emplace(protected_files[item.file].name, for_all ? *for_all : restore.restore(item));
      // The player's sentence is kept beside the result. The map belongs to the fixture, so a
      // second run in one test overwrites the lines of the same files.
      lines[protected_files[item.file].name] =
          restore_result_line(item, results.at(protected_files[item.file].name));
    }
    return results;
  }
  std::string release(const wchar_t* name) const { return read_file(release_dir() + L'\\' + name); }
  bool no_temporary_file() const {
    for (const std::wstring& name : names_in(install))
      if (name.rfind(L"vornaxel-restore-", 0) == 0) return false;
    return true;
  }
  std::size_t requests_for(const wchar_t* name) const {
    // Counts over the whole test. Requests are matched by address, so they count even when they
    // failed.
    return static_cast<std::size_t>(std::count_if(
        server.requests().begin(), server.requests().end(),
        [&](const auto& r) { return r.url == release_file_urls[release_row(name)]; }));
  }
  bool said(const wchar_t* name, const std::wstring& words) const {
    // at() throws for a file that was not restored in this test, so a wrong name cannot pass for
    // words that were not said.
    return lines.at(name).find(words) != std::wstring::npos;
  }

  const os_override restore_os;
  const short_waits waits;
  fake_release_server server;
  progress_log progress;
  std::map<std::wstring, std::wstring> lines;
  const temp_folder root;
  const std::wstring install = root / L"Vornaxel RPG", user_data = root / L"dados";
};

TEST_F(ReleaseRestore, PutsTheReleasesBytesInPlaceAndTheOldEntriesInTheBin) {
  for (const auto& [name, result] : restore_all()) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(result.outcome, restore_outcome::restored);
    EXPECT_EQ(read_file(install + L'\\' + name), release(name.c_str()));
    // LICENSE had nothing in its place, so there was no old entry to move.
    EXPECT_EQ(result.old_entry_in_bin, name != L"LICENSE");
    EXPECT_TRUE(said(name.c_str(), L"baixado de novo e conferido"));
  }
  EXPECT_EQ(read_file(bin_folder + L"\\data.zip"), "alterado");
  // The folder that stood in the file's place is moved with its contents, not emptied or merged.
  EXPECT_EQ(read_file(bin_folder + L"\\libEGL.dll\\dentro.txt"), "dentro");
  EXPECT_TRUE(no_temporary_file());
  // A new inspection is the final proof: it judges the disk and not what the restore says of
  // itself.
  EXPECT_TRUE(inspect({install, user_data}).launcher_would_start());
}

TEST_F(ReleaseRestore, GoesOnFromWhatAKilledRunLeftAndFetchesAgainWhatWasNotTheReleases) {
  const std::string data = release(L"data.zip");
  const std::wstring leftover = install + L'\\' + temporary_name(digest_of(L"data.zip"));
  const std::wstring rest = L"bytes=10-";
  struct row {
    const char* case_name;
    std::string left;
    std::vector<std::wstring> ranges;
  };
  // In the second case the ten wrong bytes have the right length, so they are continued like good
  // ones. The digest of the finished file gives them away, and the second request has no range
  // because nothing on disk can be relied on.
  const row rows[] = {
      {"the release's first bytes", data.substr(0, 10), {rest}},
      {"other bytes: the file fails, and is fetched again from its start",
       std::string(10, 'x'),
       {rest, L""}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    // The case before has restored the file and put its old content in the bin. Both are undone,
    // as the bin of this test cannot take a second data.zip.
    write_file(install + L"\\data.zip", "alterado");
    remove_tree(bin_folder + L"\\data.zip");
    write_file(leftover, r.left);
    const std::size_t before = server.requests().size();
    EXPECT_EQ(restore_all().at(L"data.zip").outcome, restore_outcome::restored);
    EXPECT_EQ(read_file(install + L"\\data.zip"), data);
    std::vector<std::wstring> ranges;
    // The first case also fetches the other two damaged files, so the requests are picked by
    // address.
    for (std::size_t i = before; i < server.requests().size(); ++i)
      if (server.requests()[i].url == release_file_urls[release_row(L"data.zip")])
        ranges.push_back(server.requests()[i].range);
    EXPECT_EQ(ranges, r.ranges);
    EXPECT_TRUE(no_temporary_file());
  }
  EXPECT_EQ(progress.count(L"resumed 10"), 2u);
}

TEST_F(ReleaseRestore, LeavesEveryPlaceAsItWasWhenTheBytesAreNotTheReleases) {
  for (const wchar_t* name : {L"data.zip", L"LICENSE", L"libEGL.dll"}) {
    std::string& body = server.file(release_row(name)).body;
    // Flipping one bit keeps the length, so the check of the size lets it through and the digest
    // is what has to stop it.
    body[0] ^= 1;  // the right size, another digest
  }
  for (const auto& [name, result] : restore_all()) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(result.outcome, restore_outcome::wrong_content);
    EXPECT_FALSE(result.old_entry_in_bin);
    EXPECT_TRUE(said(name.c_str(),
                     L"ficou como estava: o arquivo que o servidor mandou não é o do cliente "
                     L"oficial (o SHA-256 não confere), e nada foi mudado."));
  }
  EXPECT_EQ(read_file(install + L"\\data.zip"), "alterado");
  EXPECT_EQ(read_file(install + L"\\libEGL.dll\\dentro.txt"), "dentro");
  EXPECT_EQ(::GetFileAttributesW(verbatim(install + L"\\LICENSE").c_str()),
            INVALID_FILE_ATTRIBUTES);
  // The bin is still empty: an old entry may be moved only after the new bytes have been checked,
  // or a bad download would cost the player the file he had.
  EXPECT_TRUE(names_in(bin_folder).empty());
  EXPECT_TRUE(no_temporary_file());
}

TEST_F(ReleaseRestore, KeepsTheOldEntryAndDiscardsTheDownloadWhenTheBinRefusesIt) {
  os.SHFileOperationW = refuse_to_recycle;
  const auto results = restore_all();
  // The download itself went well here. Without room in the bin the old entry stays where it is,
  // and the new file is thrown away instead of replacing it.
  EXPECT_EQ(results.at(L"data.zip").outcome, restore_outcome::old_entry_kept);
  EXPECT_EQ(results.at(L"data.zip").move.outcome, move_outcome::bin_refused);
  EXPECT_EQ(results.at(L"libEGL.dll").outcome, restore_outcome::old_entry_kept);
  EXPECT_EQ(results.at(L"LICENSE").outcome, restore_outcome::restored)
      << "an empty place needs no bin";
  EXPECT_EQ(read_file(install + L"\\data.zip"), "alterado");
  EXPECT_EQ(read_file(install + L"\\libEGL.dll\\dentro.txt"), "dentro");
  EXPECT_TRUE(no_temporary_file());
  EXPECT_TRUE(said(L"data.zip", L"a Lixeira não pôde recebê-lo, e nada foi apagado."));
}

TEST_F(ReleaseRestore, ChecksTheDriveHasRoomForWhatIsStillToComeBeforeTheFirstDownload) {
  os.GetDiskFreeSpaceExW = disk_space;
  const std::uint64_t needed = size_of(L"data.zip") + size_of(L"LICENSE") + size_of(L"libEGL.dll");
  // One byte too few for the three files together, though each alone would fit. The result says 1
  // byte, and the sentence rounds that up to a whole MiB.
  free_space.QuadPart = needed - 1;
  for (const auto& [name, result] : restore_all()) {
    EXPECT_EQ(result.outcome, restore_outcome::not_enough_space);
    EXPECT_EQ(result.missing_bytes, 1u);
    EXPECT_TRUE(said(name.c_str(),
                     L"não há espaço no disco para baixar os arquivos. Libere pelo menos 1 MiB"));
  }
  // The check comes before any request, so no data is spent on files that could not all be kept.
  EXPECT_TRUE(server.requests().empty());
  SCOPED_TRACE("what a killed run left of a file needs no room again");
  // One byte of data.zip is already on the disk, so what is still to come is exactly the space
  // that is free, and exactly enough has to be accepted.
  write_file(install + L'\\' + temporary_name(digest_of(L"data.zip")),
             release(L"data.zip").substr(0, 1));
  for (const auto& [name, result] : restore_all())
    EXPECT_EQ(result.outcome, restore_outcome::restored);
}

// A place that changed once the report was made: nothing is asked of the
// server for it.
TEST_F(ReleaseRestore, ChangedSinceTheReportItIsLeftAloneAndNotRequested) {
  // Both directions of change: a place that was empty now has a file, and the folder that was to
  // be moved away is gone.
  const auto results = restore_all([&] {
    write_file(install + L"\\LICENSE", "apareceu");
    remove_tree(install + L"\\libEGL.dll");
  });
  EXPECT_EQ(results.at(L"LICENSE").outcome, restore_outcome::changed);
  EXPECT_EQ(results.at(L"libEGL.dll").outcome, restore_outcome::changed);
  EXPECT_EQ(requests_for(L"LICENSE"), 0u);
  EXPECT_EQ(requests_for(L"libEGL.dll"), 0u);
  EXPECT_EQ(read_file(install + L"\\LICENSE"), "apareceu");
  // A change in one place does not stop the others from being restored.
  EXPECT_EQ(results.at(L"data.zip").outcome, restore_outcome::restored);
}

TEST_F(ReleaseRestore, AFileAnotherProgramOpensWhileItsReplacementDownloadsStays) {
  HANDLE held = INVALID_HANDLE_VALUE;
  progress.on_event = [&](const std::wstring& event) {
    // Opens the file at the first event only, as a second open would overwrite the handle and
    // leave it unclosed. Sharing for reading alone keeps others from renaming or deleting the
    // file, which moving it to the bin needs.
    if (event.rfind(L"received", 0) == 0 && held == INVALID_HANDLE_VALUE)
      held = ::CreateFileW((install + L"\\data.zip").c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  };
  const auto results = restore_all();
  // Shows that the hook did run and the file was held; without that the results below would mean
  // nothing.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ::CloseHandle(held);
  EXPECT_EQ(results.at(L"data.zip").outcome, restore_outcome::unwritable);
  EXPECT_TRUE(said(L"data.zip", L"está em uso. Feche o jogo"));
  EXPECT_EQ(read_file(install + L"\\data.zip"), "alterado");
  EXPECT_FALSE(exists_entry(bin_folder + L"\\data.zip"));
  EXPECT_TRUE(no_temporary_file());
}

// A temporary file that cannot be emptied, for a server that sends the
// whole file again.
BOOL WINAPI refuse_to_rewind(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER position,
                             DWORD from) {
  // Refuses just the move to the very start, the step that emptying the file depends on. Other
  // seeks go through.
  if (from == FILE_BEGIN && distance.QuadPart == 0) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return real_os.SetFilePointerEx(file, distance, position, from);
}

TEST_F(ReleaseRestore, ASinkThatCannotStartAgainIsAWriteProblemNotAWrongDigest) {
  fake_release_server::answer& data = server.file(release_row(L"data.zip"));
  data.honours_range = false;
  data.drops = 1;
  // The break at half makes the download ask for the rest, the server sends everything instead,
  // and the sink has to start again, which is where the refusal strikes.
  data.drop_after = data.body.size() / 2;
  os.SetFilePointerEx = refuse_to_rewind;
  // Copied out of the map, which is a temporary and ends with this statement.
  const restore_result result = restore_all().at(L"data.zip");
  EXPECT_EQ(result.outcome, restore_outcome::unwritable);
  // The code comes from the failed seek, by way of the sink, so the player is told of a problem
  // with the disk and not of a wrong file.
  EXPECT_EQ(result.code, DWORD{ERROR_ACCESS_DENIED});
  EXPECT_FALSE(said(L"data.zip", L"SHA-256"));
  EXPECT_EQ(read_file(install + L"\\data.zip"), "alterado");
  EXPECT_TRUE(no_temporary_file());
}

TEST_F(ReleaseRestore, LeavesAFileThatASecondRunDownloadsNowToIt) {
  // The second run asks while the first downloads that very file.
  std::optional<restore_result> second;
  progress.on_event = [&](const std::wstring& event) {
    // Acts once, at the first bytes received. The expected outcome relies on those being
    // data.zip's, since the second run would otherwise simply download it. The inner run has its
    // own log, so its events cannot enter this hook again.
    if (event.rfind(L"received", 0) != 0 || second) return;
    inspection found = inspect({install, user_data});
    const checked_folders folders = identify_checked_folders(found);
    const move_guard guard(found, folders);
    progress_log quiet;
    release_restore other(found, folders, guard, &quiet);
    for (const restore_item& item : restorable_files(found))
      if (protected_files[item.file].name == std::wstring(L"data.zip"))
        second = other.restore(item);
  };
  const auto results = restore_all();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->outcome, restore_outcome::being_downloaded);
  EXPECT_EQ(results.at(L"data.zip").outcome, restore_outcome::restored);
  EXPECT_EQ(read_file(install + L"\\data.zip"), release(L"data.zip"));
}

TEST_F(ReleaseRestore, ACancelEndsTheDownloadAndLeavesEveryPlaceAsItWas) {
  enum class when { waiting, reading_as_windows, reading_as_wine };
  for (const when cancelled : {when::waiting, when::reading_as_windows, when::reading_as_wine}) {
    SCOPED_TRACE(cancelled == when::waiting ? "during a wait before another try"
                 : cancelled == when::reading_as_windows
                     ? "during a read its handle's closing ends"
                     : "during a read that outlives its handle");
    fake_release_server::answer& data = server.file(release_row(L"data.zip"));
    cancellation cancel;
    std::thread canceller;
    if (cancelled == when::waiting) {
      // A part of the file, then an outage, and a long first pause.
      download_waits.first_pause_ms = 60000;
      data.drops = 1;
      data.drop_after = 5;
      progress.on_event = [&](const std::wstring& event) {
        // Starts one thread at most: assigning to a std::thread that is still joinable ends the
        // program.
        if (event.rfind(L"waiting", 0) != 0 || canceller.joinable()) return;
        // From here on the server refuses the connection, so the download cannot finish even if
        // the cancel comes late.
        data.refusals = 1000;
        canceller = std::thread([&] { cancel.cancel(); });
      };
    } else {
      server.blocked_calls_outlive_close = cancelled == when::reading_as_wine;
      data.stall_after = 5;
      // Cancels when the read is known to be blocked after five bytes; the reference to the server
      // and to cancel is good because the thread is joined in the same pass.
      canceller = std::thread([&] {
        if (server.wait_for_blocked_call(10000)) cancel.cancel();
      });
    }
    const auto began = steady_clock::now();
    const auto results = restore_all([] {}, &cancel);
    canceller.join();
    EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(3));
    // The cancel came during data.zip, but the other files have the same outcome: it holds for the
    // rest of the run, and they are not begun.
    for (const auto& [name, result] : results) {
      SCOPED_TRACE(::testing::PrintToString(name));
      EXPECT_EQ(result.outcome, restore_outcome::cancelled);
      EXPECT_FALSE(result.old_entry_in_bin);
    }
    EXPECT_TRUE(
        said(L"data.zip", L"ficou como estava: o download foi cancelado, e nada foi mudado."));
    EXPECT_EQ(read_file(install + L"\\data.zip"), "alterado");
    EXPECT_EQ(read_file(install + L"\\libEGL.dll\\dentro.txt"), "dentro");
    EXPECT_FALSE(exists_entry(install + L"\\LICENSE"));
    EXPECT_TRUE(names_in(bin_folder).empty());
    EXPECT_TRUE(no_temporary_file());
    // None at all here, unlike the tests of a single download: the fixture opens no session, and
    // the restore's own is closed by the time restore_all() returns.
    EXPECT_EQ(server.open_handles(), 0u) << "every network handle is closed";
    data = fake_release_server::answer{release(L"data.zip")};
    // The hook refers to variables that end with this pass, and the next pass must not call it.
    progress.on_event = [](const std::wstring&) {};
  }
}

// ---- What the player reads ----

TEST(RestoreText, EachOutcomeSaysWhatToDo) {
  const restore_item item{release_row(L"data.zip"), L"C:\\Jogos\\data.zip",
                          restore_item::place::file};
  const auto downloaded = [](download_outcome outcome, DWORD code = 0) {
    restore_result result{restore_outcome::download_failed};
    result.download = {outcome, code};
    return result;
  };
  // The lacking bytes are rounded up to whole MiB in the sentence: 3 MiB and one byte asks for 4,
  // because freeing 3 would not be enough.
  const auto unwritable = [](DWORD code, std::uint64_t missing = 0) {
    restore_result result{restore_outcome::unwritable, code};
    result.missing_bytes = missing;
    return result;
  };
  const auto outcome = [](restore_outcome what, DWORD code = 0) {
    restore_result result{what, code};
    // Set for all outcomes made here, though just the sentence for a blocked name is expected to
    // show it.
    result.entry = L"C:\\Jogos\\vornaxel-restore-x.tmp";
    return result;
  };
  const std::pair<restore_result, const wchar_t*> rows[] = {
      {downloaded(download_outcome::unreachable, 12029),
       L"não foi possível conectar ao servidor do jogo (erro 12029). Confira a conexão com a "
       L"internet e rode o diagnóstico de novo."},
      {downloaded(download_outcome::no_answer, 12002),
       L"o servidor do jogo aceitou a conexão, mas não respondeu a tempo"},
      {downloaded(download_outcome::unreadable_answer, 12152),
       L"não é uma resposta que o Windows consiga ler (erro 12152). A conexão com a internet "
       L"funciona"},
      {downloaded(download_outcome::too_many_redirects), L"mais de 10 vezes seguidas"},
      {downloaded(download_outcome::redirected_to_http), L"num endereço sem HTTPS"},
      {downloaded(download_outcome::chain_incomplete),
       L"falta o certificado intermediário). Isso só se resolve no servidor: avise o suporte."},
      {downloaded(download_outcome::certificate_date), L"Confira a data e a hora do Windows"},
      {downloaded(download_outcome::certificate_name), L"não é o do servidor do jogo"},
      {downloaded(download_outcome::certificate_authority),
       L"Um antivírus ou uma rede que intercepta as conexões HTTPS"},
      {downloaded(download_outcome::insecure, 12157),
       L"a conexão segura com o servidor do jogo falhou (erro 12157)"},
      {downloaded(download_outcome::not_published, 404),
       L"o servidor do jogo não tem este arquivo (HTTP 404): esta versão do cliente ainda não foi "
       L"publicada lá."},
      {downloaded(download_outcome::proxy_login, 407),
       L"passa por um proxy que pede usuário e senha (HTTP 407)"},
      {downloaded(download_outcome::wrong_size), L"(o tamanho não confere), e nada foi mudado."},
      {downloaded(download_outcome::broken, 12030),
       L"caiu durante o download e não voltou, nem depois de esperar por mais de um minuto"},
      {unwritable(ERROR_DISK_FULL, 3 * 1024 * 1024 + 1),
       L"o disco está cheio. Libere pelo menos 4 MiB"},
      {unwritable(ERROR_ACCESS_DENIED), L"\"Executar como administrador\""},
      {unwritable(ERROR_SHARING_VIOLATION), L"está em uso. Feche o jogo"},
      {outcome(restore_outcome::being_downloaded),
       L"outro programa está baixando este arquivo agora"},
      {outcome(restore_outcome::name_blocked),
       L"está ocupado por C:\\Jogos\\vornaxel-restore-x.tmp, que não é dele"},
      {outcome(restore_outcome::hidden_link), L"um link que o Windows não mostra"},
      {outcome(restore_outcome::cancelled), L"o download foi cancelado, e nada foi mudado."},
  };
  for (const auto& [result, says] : rows) {
    const std::wstring line = restore_result_line(item, result);
    // Each of these outcomes promises that the place stayed as it was, and the promise has to
    // stand at the start of the line, right after the path.
    EXPECT_EQ(line.rfind(L"  - C:\\Jogos\\data.zip: ficou como estava: ", 0), 0u)
        << ::testing::PrintToString(line);
    EXPECT_NE(line.find(says), std::wstring::npos) << ::testing::PrintToString(line);
    // This word belongs to the sentence for a restored file, so it must not appear in one about a
    // failure.
    EXPECT_EQ(line.find(L"conferido"), std::wstring::npos);
  }
  SCOPED_TRACE("the antivirus advice belongs to an unknown authority alone");
  for (const download_outcome other :
       {download_outcome::chain_incomplete, download_outcome::insecure,
        download_outcome::certificate_name, download_outcome::unreachable}) {
    EXPECT_EQ(restore_result_line(item, downloaded(other)).find(L"antivírus"), std::wstring::npos);
  }
  SCOPED_TRACE("renamed, but not proven placed");
  // Kept out of the table because its line cannot promise that nothing changed: the old entry is
  // already in the bin, and something else stands in its place.
  restore_result unproven{restore_outcome::not_placed};
  unproven.old_entry_in_bin = true;
  const std::wstring line = restore_result_line(item, unproven);
  EXPECT_NE(line.find(L"não pôde ser posto no lugar: o que está lá agora não é o arquivo que o "
                      L"diagnóstico gravou."),
            std::wstring::npos);
  EXPECT_EQ(line.find(L"conferido"), std::wstring::npos);
}

TEST(RestoreText, SizesInTheUnitThatShowsThem) {
  EXPECT_EQ(size_text(102), L"102 bytes");
  // 3472 bytes are 3.39 KiB, shown with one decimal and a comma.
  EXPECT_EQ(size_text(3 * 1024 + 400), L"3,4 KiB");
  // 734003 bytes are a hair under 0.7 MiB, so this is rounded to the nearest tenth; cutting off
  // would give 63,6.
  EXPECT_EQ(size_text(63 * 1024 * 1024 + 734003), L"63,7 MiB");
  EXPECT_EQ(resumed_text(63 * 1024 * 1024 + 734003), L"continuando de 63,7 MiB");
  // Going on from 0 means that the file was started again, and the player is told so in other
  // words.
  EXPECT_EQ(resumed_text(0), L"recomeçando do início");
  EXPECT_EQ(retry_wait_text(8), L"esperando o servidor do jogo: nova tentativa em 8 s");
  const restore_item license{release_row(L"LICENSE"), L"C:\\Jogos\\LICENSE",
                             restore_item::place::empty};
  EXPECT_NE(restore_offer_text({license}).find(L"(" + size_text(size_of(L"LICENSE")) + L")"),
            std::wstring::npos);
  // A file of a few bytes shown in MiB would look like nothing to download, which is why the unit
  // follows the size.
  EXPECT_EQ(restore_offer_text({license}).find(L"0,0 MiB"), std::wstring::npos);
}

}  // namespace
