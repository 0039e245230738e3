#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic/mending/entry_identity.h"
#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/release_urls.h"
#include "diagnostic/mending/restore/download.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/mending/restore/restore.h"
#include "diagnostic/mending/restore/restore_text.h"
#include "diagnostic/mending/restore/temporary_file.h"
#include "diagnostic/report/inspection.h"
#include "syscall_override.h"
#include "tests/support/fake_release_server.h"
#include "tests/support/fixture_files.h"
#include "verify/protected_files.h"

namespace {

// ---- What can be restored ----

TEST(RestorableFiles, OnlyAMissingFileOtherContentOrAFolderInItsPlace) {
  const std::wstring install = L"C:\\Jogos\\Vornaxel RPG";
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
  const std::vector<restore_item> items = restorable_files(found);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].file, release_row(L"d3dcompiler_47.dll"));
  EXPECT_EQ(items[0].old, restore_item::place::empty);
  EXPECT_EQ(items[1].path, install + L"\\data.zip");
  EXPECT_EQ(items[1].old, restore_item::place::file);
  EXPECT_EQ(items[2].file, release_row(L"libEGL.dll"));
  EXPECT_EQ(items[2].old, restore_item::place::folder);
  EXPECT_EQ(total_size(items), protected_files[release_row(L"d3dcompiler_47.dll")].size +
                                   protected_files[release_row(L"data.zip")].size +
                                   protected_files[release_row(L"libEGL.dll")].size);

  SCOPED_TRACE("an installation folder that is a link, or out of reach, takes nothing in");
  recorded_finding link = finding(problem::reparse_point, L"");
  link.entry = install;
  found.steps[0].findings = {link};
  EXPECT_TRUE(restorable_files(found).empty());
}

// ---- One download ----

// What a download wrote, as a sink that keeps it in memory.
struct memory_sink final : download_sink {
  std::string bytes;
  int restarts = 0;
  std::size_t refuse_after = std::string::npos;  // writes fail once this much is written
  bool restart() override {
    ++restarts;
    bytes.clear();
    return true;
  }
  bool write(const BYTE* data, DWORD count) override {
    if (bytes.size() + count > refuse_after) return false;
    bytes.append(reinterpret_cast<const char*>(data), count);
    return true;
  }
  DWORD error() const override { return ERROR_DISK_FULL; }
};

class Download : public ::testing::Test {
 protected:
  Download() : session(net.WinHttpOpen(L"test", 0, nullptr, nullptr, 0)) {}
  ~Download() override { net.WinHttpCloseHandle(session); }

  // Downloads the release's LICENSE as the server is told to answer.
  download_result fetch() {
    return download(session, release_file_urls[row], protected_files[row].size, sink, nullptr);
  }

  fake_release_server server;
  const std::size_t row = release_row(L"LICENSE");
  fake_release_server::answer& answer = server.file(row);
  const std::string release = answer.body;
  memory_sink sink;
  const HINTERNET session;
};

TEST_F(Download, TakesExactlyTheFilesSizeAndGoesOnAfterABreakFromWhereItStopped) {
  struct row {
    const char* case_name;
    bool honours_range;
    int drops;
    std::size_t drop_after;
    download_outcome outcome;
    std::vector<std::wstring> ranges;  // asked for, request by request
    int restarts;
  };
  const std::size_t half = release.size() / 2;
  const std::wstring rest = L"bytes=" + std::to_wstring(half) + L"-";
  const row rows[] = {
      {"whole at once", true, 0, 0, download_outcome::complete, {L""}, 0},
      {"a break, then the rest with 206",
       true,
       1,
       half,
       download_outcome::complete,
       {L"", rest},
       0},
      // The whole file again is no answer to go on from: asked for anew,
      // once the file has started again.
      {"a break, then everything again with 200",
       false,
       1,
       half,
       download_outcome::complete,
       {L"", rest, L""},
       1},
      {"a break on every try",
       true,
       download_attempts,
       1,
       download_outcome::broken,
       {L"", L"bytes=1-", L"bytes=2-", L"bytes=3-"},
       0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    answer.honours_range = r.honours_range;
    answer.drops = r.drops;
    answer.drop_after = r.drop_after;
    sink = memory_sink{};
    const std::size_t before = server.requests().size();
    EXPECT_EQ(fetch().outcome, r.outcome);
    if (r.outcome == download_outcome::complete) {
      EXPECT_EQ(sink.bytes, release);
    }
    std::vector<std::wstring> ranges;
    for (std::size_t i = before; i < server.requests().size(); ++i)
      ranges.push_back(server.requests()[i].range);
    EXPECT_EQ(ranges, r.ranges);
    EXPECT_EQ(sink.restarts, r.restarts);
  }
}

TEST_F(Download, RefusesAnyOtherAnswerAndSaysWhich) {
  struct row {
    const char* case_name;
    void (*script)(fake_release_server::answer&, fake_release_server&);
    download_outcome outcome;
    DWORD code;
    bool body_read;
  };
  const row rows[] = {
      {"a byte more, announced",
       [](fake_release_server::answer& a, fake_release_server&) { a.body += 'x'; },
       download_outcome::wrong_size, 0, false},
      {"a byte short, announced",
       [](fake_release_server::answer& a, fake_release_server&) { a.body.pop_back(); },
       download_outcome::wrong_size, 0, false},
      {"a byte more, unannounced: nothing beyond the size is written",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.body += 'x';
         a.announces_length = false;
       },
       download_outcome::wrong_size, 0, false},
      {"a byte short, unannounced: the end comes early, and the rest is of another size",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.body.pop_back();
         a.announces_length = false;
       },
       download_outcome::wrong_size, 0, true},
      {"not published",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.status = HTTP_STATUS_NOT_FOUND;
       },
       download_outcome::not_published, HTTP_STATUS_NOT_FOUND, false},
      {"a server error",
       [](fake_release_server::answer& a, fake_release_server&) {
         a.status = HTTP_STATUS_SERVER_ERROR;
       },
       download_outcome::server_error, HTTP_STATUS_SERVER_ERROR, false},
      {"nothing listens",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_WINHTTP_CANNOT_CONNECT;
       },
       download_outcome::no_connection, ERROR_WINHTTP_CANNOT_CONNECT, false},
      {"a redirect to http://",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_WINHTTP_REDIRECT_FAILED;
       },
       download_outcome::redirected_to_http, ERROR_WINHTTP_REDIRECT_FAILED, false},
      // The certificate cannot be read back here: a failure without a reason.
      {"a secure channel that fails",
       [](fake_release_server::answer&, fake_release_server& s) {
         s.send_error = ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
       },
       download_outcome::insecure, ERROR_WINHTTP_SECURE_CHANNEL_ERROR, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    answer = fake_release_server::answer{release};
    server.send_error = 0;
    r.script(answer, server);
    sink = memory_sink{};
    const download_result result = fetch();
    EXPECT_EQ(result.outcome, r.outcome);
    EXPECT_EQ(result.code, r.code);
    EXPECT_EQ(!sink.bytes.empty(), r.body_read);
  }

  SCOPED_TRACE("a sink that takes no more");
  answer = fake_release_server::answer{release};
  server.send_error = 0;
  sink = memory_sink{};
  sink.refuse_after = 0;
  const download_result result = fetch();
  EXPECT_EQ(result.outcome, download_outcome::unwritable);
  EXPECT_EQ(result.code, DWORD{ERROR_DISK_FULL});
  EXPECT_EQ(server.open_handles(), 1u) << "only the session is still open";
}

// ---- The temporary file ----

PHANDLER_ROUTINE interrupt_handler = nullptr;
BOOL WINAPI keep_handler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) interrupt_handler = handler;
  return TRUE;
}
HANDLE temporary_handle = INVALID_HANDLE_VALUE;
HANDLE WINAPI note_temporary(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                             DWORD disposition, DWORD flags, HANDLE model) {
  const HANDLE handle = real_os.CreateFileW(path, access, share, sa, disposition, flags, model);
  if (disposition == CREATE_NEW) temporary_handle = handle;
  return handle;
}

TEST(TemporaryFile, IsNamedFromTheDigestSharedForReadingOnlyAndGoesUnlessPlaced) {
  const os_override restore;
  const temp_folder folder;
  const char* digest = protected_files[release_row(L"data.zip")].digest;
  const std::wstring path = folder / temporary_name(digest);
  EXPECT_EQ(temporary_name(digest),
            L"vornaxel-restore-" + std::wstring(digest, digest + 64) + L".tmp");
  {
    temporary_file file(folder.path(), digest);
    ASSERT_TRUE(file.made());
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
    EXPECT_EQ(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE)
        << "another writer";
    EXPECT_EQ(::GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(::DeleteFileW(path.c_str())) << "a delete by path";
    temporary_file second(folder.path(), digest);
    EXPECT_FALSE(second.made()) << "a second one of the same name";
  }
  EXPECT_TRUE(names_in(folder.path()).empty()) << "gone when not placed";

  {
    temporary_file file(folder.path(), digest);
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
    ASSERT_TRUE(file.restart());
    ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("abc"), 3));
    // SHA-256("abc"): what was written before the restart counts no more.
    EXPECT_EQ(file.digest(),
              std::string("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    write_file(folder / L"taken.txt", "x");
    EXPECT_FALSE(file.place(folder / L"taken.txt"));
    EXPECT_EQ(file.error(), DWORD{ERROR_ALREADY_EXISTS});
    EXPECT_TRUE(file.place(folder / L"data.zip"));
  }
  EXPECT_EQ(read_file(folder / L"data.zip"), "abc");
  EXPECT_EQ(read_file(folder / L"taken.txt"), "x");
  EXPECT_EQ(names_in(folder.path()).size(), 2u);
}

TEST(TemporaryFile, CtrlCWhileItIsWrittenMarksItToGoWithTheProgram) {
  const os_override restore;
  os.SetConsoleCtrlHandler = keep_handler;
  os.CreateFileW = note_temporary;
  const temp_folder folder;
  const char* digest = protected_files[release_row(L"LICENSE")].digest;
  temporary_file file(folder.path(), digest);
  ASSERT_TRUE(file.made());
  ASSERT_NE(interrupt_handler, nullptr);
  ASSERT_TRUE(file.write(reinterpret_cast<const BYTE*>("ola"), 3));
  EXPECT_FALSE(interrupt_handler(CTRL_C_EVENT)) << "the program ends as it would have";
  // The program's end closes its handles.
  ::CloseHandle(temporary_handle);
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(TemporaryFile, LeftoversOfAnEarlierRunGoButNothingElse) {
  const temp_folder folder;
  const std::wstring leftover = temporary_name(protected_files[0].digest);
  write_file(folder / leftover, "partial");
  write_file(folder / (L"vornaxel-restore-" + std::wstring(64, L'A') + L".tmp"), "not hex");
  write_file(folder / L"vornaxel-restore-1234.tmp", "too short");
  make_folder(folder / temporary_name(protected_files[1].digest));
  DWORD error = 0;
  const std::optional<entry_identity> identity = identify(folder.path(), error);
  ASSERT_TRUE(identity);
  remove_leftover_temporary_files(folder.path(), identity->final_path);
  std::vector<std::wstring> names = names_in(folder.path());
  std::sort(names.begin(), names.end());
  std::vector<std::wstring> kept = {temporary_name(protected_files[1].digest),
                                    L"vornaxel-restore-1234.tmp",
                                    L"vornaxel-restore-" + std::wstring(64, L'A') + L".tmp"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names, kept);

  SCOPED_TRACE("one that another run still writes");
  {
    temporary_file writing(folder.path(), protected_files[0].digest);
    ASSERT_TRUE(writing.made());
    remove_leftover_temporary_files(folder.path(), identity->final_path);
    EXPECT_EQ(names_in(folder.path()).size(), 4u);
  }
}

// ---- Restoring in an installation ----

// The shell's bin as a folder of the test: a move takes the entry there.
std::wstring bin_folder;
int WINAPI recycle_into_bin(LPSHFILEOPSTRUCTW operation) {
  const std::wstring from = operation->pFrom;
  return ::MoveFileW(from.c_str(), (bin_folder + from.substr(from.rfind(L'\\'))).c_str()) ? 0
                                                                                          : 0x78;
}
int WINAPI refuse_to_recycle(LPSHFILEOPSTRUCTW operation) {
  operation->fAnyOperationsAborted = TRUE;
  return 0;
}
ULARGE_INTEGER free_space{};
BOOL WINAPI disk_space(LPCWSTR, PULARGE_INTEGER available, PULARGE_INTEGER, PULARGE_INTEGER) {
  *available = free_space;
  return TRUE;
}

class ReleaseRestore : public ::testing::Test {
 protected:
  ReleaseRestore() {
    os.SHFileOperationW = recycle_into_bin;
    bin_folder = root / L"bin";
    make_folder(bin_folder);
    make_folder(install);
    make_folder(user_data);
    copy_release_into(install);
    write_file(install + L"\\data.zip", "alterado");
    remove_tree(install + L"\\LICENSE");
    remove_tree(install + L"\\libEGL.dll");
    make_folder(install + L"\\libEGL.dll");
    write_file(install + L"\\libEGL.dll\\dentro.txt", "dentro");
  }

  // Restores the report's files, each with what became of it.
  std::map<std::wstring, restore_result> restore_all() {
    inspection found = inspect({install, user_data});
    const checked_folders folders = identify_checked_folders(found);
    const move_guard guard(found, folders);
    release_restore restore(found, folders, guard, nullptr);
    const std::vector<restore_item> items = restorable_files(found);
    EXPECT_EQ(items.size(), 3u);
    std::map<std::wstring, restore_result> results;
    const std::optional<restore_result> for_all = restore.prepare(total_size(items));
    for (const restore_item& item : items)
      results.emplace(protected_files[item.file].name, for_all ? *for_all : restore.restore(item));
    return results;
  }
  std::string release(const wchar_t* name) const { return read_file(release_dir() + L'\\' + name); }
  bool no_temporary_file() const {
    for (const std::wstring& name : names_in(install))
      if (name.rfind(L"vornaxel-restore-", 0) == 0) return false;
    return true;
  }

  const os_override restore_os;
  fake_release_server server;
  const temp_folder root;
  const std::wstring install = root / L"Vornaxel RPG", user_data = root / L"dados";
};

TEST_F(ReleaseRestore, PutsTheReleasesBytesInPlaceAndTheOldEntriesInTheBin) {
  for (const auto& [name, result] : restore_all()) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(result.outcome, restore_outcome::restored);
    EXPECT_EQ(read_file(install + L'\\' + name), release(name.c_str()));
    EXPECT_EQ(result.old_entry_in_bin, name != L"LICENSE");
  }
  EXPECT_EQ(read_file(bin_folder + L"\\data.zip"), "alterado");
  EXPECT_EQ(read_file(bin_folder + L"\\libEGL.dll\\dentro.txt"), "dentro");
  EXPECT_TRUE(no_temporary_file());
  EXPECT_TRUE(inspect({install, user_data}).launcher_would_start());
}

TEST_F(ReleaseRestore, LeavesEveryPlaceAsItWasWhenTheBytesAreNotTheReleases) {
  for (const wchar_t* name : {L"data.zip", L"LICENSE", L"libEGL.dll"}) {
    std::string& body = server.file(release_row(name)).body;
    body[0] ^= 1;  // the right size, another digest
  }
  for (const auto& [name, result] : restore_all()) {
    SCOPED_TRACE(::testing::PrintToString(name));
    EXPECT_EQ(result.outcome, restore_outcome::wrong_content);
    EXPECT_FALSE(result.old_entry_in_bin);
    EXPECT_NE(
        restore_result_line({release_row(name.c_str()), L"", restore_item::place::file}, result)
            .find(L"ficou como estava: o arquivo que o servidor mandou não é o do cliente "
                  L"oficial (o SHA-256 não confere), e nada foi mudado."),
        std::wstring::npos);
  }
  EXPECT_EQ(read_file(install + L"\\data.zip"), "alterado");
  EXPECT_EQ(read_file(install + L"\\libEGL.dll\\dentro.txt"), "dentro");
  EXPECT_EQ(::GetFileAttributesW(verbatim(install + L"\\LICENSE").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(names_in(bin_folder).empty());
  EXPECT_TRUE(no_temporary_file());
}

TEST_F(ReleaseRestore, KeepsTheOldEntryAndDiscardsTheDownloadWhenTheBinRefusesIt) {
  os.SHFileOperationW = refuse_to_recycle;
  const auto results = restore_all();
  EXPECT_EQ(results.at(L"data.zip").outcome, restore_outcome::old_entry_kept);
  EXPECT_EQ(results.at(L"data.zip").move.outcome, move_outcome::bin_refused);
  EXPECT_EQ(results.at(L"libEGL.dll").outcome, restore_outcome::old_entry_kept);
  EXPECT_EQ(results.at(L"LICENSE").outcome, restore_outcome::restored)
      << "an empty place needs no bin";
  EXPECT_EQ(read_file(install + L"\\data.zip"), "alterado");
  EXPECT_EQ(read_file(install + L"\\libEGL.dll\\dentro.txt"), "dentro");
  EXPECT_TRUE(no_temporary_file());
  EXPECT_NE(restore_result_line({release_row(L"data.zip"), L"", restore_item::place::file},
                                results.at(L"data.zip"))
                .find(L"a Lixeira não pôde recebê-lo, e nada foi apagado."),
            std::wstring::npos);
}

TEST_F(ReleaseRestore, ChecksTheDriveHasRoomForEveryFileBeforeTheFirstDownload) {
  os.GetDiskFreeSpaceExW = disk_space;
  const std::uint64_t needed = protected_files[release_row(L"data.zip")].size +
                               protected_files[release_row(L"LICENSE")].size +
                               protected_files[release_row(L"libEGL.dll")].size;
  free_space.QuadPart = needed - 1;
  for (const auto& [name, result] : restore_all()) {
    EXPECT_EQ(result.outcome, restore_outcome::not_enough_space);
    EXPECT_EQ(result.missing_bytes, 1u);
    EXPECT_NE(
        restore_result_line({release_row(name.c_str()), L"", restore_item::place::file}, result)
            .find(L"não há espaço no disco para baixar os arquivos. Libere pelo menos 1 MiB"),
        std::wstring::npos);
  }
  EXPECT_TRUE(server.requests().empty());
  free_space.QuadPart = needed;
  for (const auto& [name, result] : restore_all())
    EXPECT_EQ(result.outcome, restore_outcome::restored);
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
  const auto unwritable = [](DWORD code, std::uint64_t missing = 0) {
    restore_result result{restore_outcome::unwritable, code};
    result.missing_bytes = missing;
    return result;
  };
  const std::pair<restore_result, const wchar_t*> rows[] = {
      {downloaded(download_outcome::no_connection, 12029),
       L"não foi possível conectar ao servidor do jogo (erro 12029). Confira a conexão com a "
       L"internet e rode o diagnóstico de novo."},
      {downloaded(download_outcome::certificate_date), L"Confira a data e a hora do Windows"},
      {downloaded(download_outcome::certificate_name), L"não é o do servidor do jogo"},
      {downloaded(download_outcome::certificate_authority),
       L"Um antivírus ou uma rede que intercepta as conexões HTTPS"},
      {downloaded(download_outcome::not_published, 404),
       L"o servidor do jogo não tem este arquivo (HTTP 404): esta versão do cliente ainda não foi "
       L"publicada lá."},
      {downloaded(download_outcome::wrong_size), L"(o tamanho não confere), e nada foi mudado."},
      {unwritable(ERROR_DISK_FULL, 3 * 1024 * 1024 + 1),
       L"o disco está cheio. Libere pelo menos 4 MiB"},
      {unwritable(ERROR_ACCESS_DENIED), L"\"Executar como administrador\""},
      {unwritable(ERROR_SHARING_VIOLATION), L"está em uso. Feche o jogo"},
  };
  for (const auto& [result, says] : rows) {
    const std::wstring line = restore_result_line(item, result);
    EXPECT_EQ(line.rfind(L"  - C:\\Jogos\\data.zip: ficou como estava: ", 0), 0u)
        << ::testing::PrintToString(line);
    EXPECT_NE(line.find(says), std::wstring::npos) << ::testing::PrintToString(line);
  }
}

}  // namespace
