/*
 * Tests the progress line of the diagnostic console in two layers. The StatusText tests call
 * status_text and transfer_text directly and compare the wording and the shortening to a given
 * width. The StatusLine tests drive a status_line through its notifications and look at a
 * simulated console row. That console, its clock and the file sizes live in the global console,
 * which the fakes in the os table read and write. Time moves only where a test adds to
 * console.now, so delays and intervals are exact.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "diagnostic/console/status_line.h"
#include "diagnostic/console/status_text.h"
#include "syscall_override.h"

namespace {

// Builds a status with just the parts a row needs. An absent percent or entry count is left out of
// the text, which is not the same as a value of zero.
check_status status_of(check_step step, std::wstring entry = L"",
                       std::optional<unsigned> percent = std::nullopt,
                       std::optional<std::uint32_t> entries = std::nullopt) {
  check_status status;
  status.step = step;
  status.entry = std::move(entry);
  status.percent = percent;
  status.entries = entries;
  return status;
}

// Looks for a UTF-16 surrogate without its partner: a high one not followed by a low one, or a low
// one not preceded by a high one. Shortening that cuts between the two units of one letter would
// leave such a half.
bool has_half_a_surrogate_pair(const std::wstring& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool high = text[i] >= 0xD800 && text[i] <= 0xDBFF;
    const bool low = text[i] >= 0xDC00 && text[i] <= 0xDFFF;
    // The test for the end of the text comes first, so text[i + 1] is not read past the last unit.
    if (high && (i + 1 == text.size() || !(text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)))
      return true;
    if (low && (i == 0 || !(text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF))) return true;
  }
  return false;
}

TEST(StatusText, NamesTheCheckHowFarItHasGotAndTheEntry) {
  struct row {
    check_status status;
    const wchar_t* text;
  };
  const row rows[] = {
      {status_of(check_step::install_folder), L"[1/5] Pasta da instalação"},
      {status_of(check_step::protected_files), L"[2/5] Arquivos do cliente"},
      {status_of(check_step::protected_files, L"C:\\Jogos\\data.zip", 47),
       L"[2/5] Arquivos do cliente: 47 % - C:\\Jogos\\data.zip"},
      {status_of(check_step::protected_files, L"C:\\Jogos\\data.zip"),
       L"[2/5] Arquivos do cliente: C:\\Jogos\\data.zip"},
      {status_of(check_step::forbidden_entries), L"[3/5] Entradas avulsas na pasta da instalação"},
      {status_of(check_step::modules), L"[4/5] DLLs na pasta da instalação"},
      {status_of(check_step::user_data), L"[5/5] Dados do usuário"},
      {status_of(check_step::user_data, L"C:\\dados", std::nullopt, 1),
       L"[5/5] Dados do usuário: 1 entrada - C:\\dados"},
      {status_of(check_step::user_data, L"C:\\dados\\cache", std::nullopt, 19999),
       L"[5/5] Dados do usuário: 19999 entradas - C:\\dados\\cache"},
  };
  // 80 columns are enough for every text of the table, so nothing is shortened here.
  for (const row& r : rows) EXPECT_EQ(status_text(r.status, 80), r.text);
}

TEST(StatusText, ADownloadShowsHowMuchHasArrivedOfItsSizeAndHowFast) {
  constexpr std::uint64_t mib = 1024 * 1024;
  const std::wstring path = L"C:\\Jogos\\Vornaxel RPG\\data.zip";
  // Figures are cut to one decimal, with a decimal comma, and the percent to a whole number: 52
  // 1/3 of 173 MiB is 30.25 %, shown as 30 %. Further down, 64 of 173 MiB is 36.99 % and shows as
  // 36 %, so the percent is not rounded up and 100 % means that everything has arrived.
  EXPECT_EQ(transfer_text({path, 173 * mib, 52 * mib + mib / 3, std::nullopt}, 120),
            L"Baixando: 52,3 de 173,0 MiB (30 %) - C:\\Jogos\\Vornaxel RPG\\data.zip");
  EXPECT_EQ(
      transfer_text({path, 173 * mib, 173 * mib, 48 * mib + mib / 5}, 120),
      L"Baixando: 173,0 de 173,0 MiB (100 %), 48,2 MiB/s - C:\\Jogos\\Vornaxel RPG\\data.zip");
  // Never more than the file's size, and no percent of nothing.
  EXPECT_EQ(transfer_text({path, 0, 5, std::nullopt}, 120),
            L"Baixando: 0,0 de 0,0 MiB - C:\\Jogos\\Vornaxel RPG\\data.zip");
  // At 50 columns the text may take 49 cells. The figures and the dash take 35, which leaves 14
  // for the path: C:, three dots and \data.zip.
  EXPECT_EQ(transfer_text({path, 173 * mib, 1, std::nullopt}, 50),
            L"Baixando: 0,0 de 173,0 MiB (0 %) - C:...\\data.zip");
  // A small file in its own unit, never "0,0 MiB".
  EXPECT_EQ(transfer_text({path, 102, 51, std::nullopt}, 120),
            L"Baixando: 51 de 102 bytes (50 %) - C:\\Jogos\\Vornaxel RPG\\data.zip");
  // A wait, and a resume until the rate shows, in the restore's own words.
  EXPECT_EQ(transfer_text({path, 173 * mib, 64 * mib, 48 * mib, std::nullopt, 8u}, 160),
            L"Baixando: 64,0 de 173,0 MiB (36 %), esperando o servidor do jogo: nova tentativa em "
            L"8 s - C:\\Jogos\\Vornaxel RPG\\data.zip");
  EXPECT_EQ(transfer_text({path, 173 * mib, 64 * mib, std::nullopt, 64 * mib}, 160),
            L"Baixando: 64,0 de 173,0 MiB (36 %), continuando de 64,0 MiB - "
            L"C:\\Jogos\\Vornaxel RPG\\data.zip");
}

TEST(StatusText, NeverFillsItsRowAndShortensAPathInTheMiddle) {
  const std::wstring path = L"C:\\Jogos\\Uma pasta de nome comprido\\Vornaxel RPG\\data.zip";
  // The part before the path takes 34 cells and the path 57, so the full text is 91 cells long.
  const check_status hashing = status_of(check_step::protected_files, path, 47);
  struct row {
    unsigned columns;
    const wchar_t* text;
  };
  // One cell of the row stays free, so 92 columns hold the 91 cells in full and 91 columns already
  // shorten the path. At 60 columns, 25 cells are left for it: 7 from its start, three dots and 15
  // from its end. At 46, 11 are left, just enough for the dots and data.zip. At 45 the path is
  // dropped, and at 20 the text itself is cut to 19 cells.
  const row rows[] = {
      {92,
       L"[2/5] Arquivos do cliente: 47 % - C:\\Jogos\\Uma pasta de nome comprido\\Vornaxel "
       L"RPG\\data.zip"},
      {91,
       L"[2/5] Arquivos do cliente: 47 % - C:\\Jogos\\Uma past... nome comprido\\Vornaxel "
       L"RPG\\data.zip"},
      {60, L"[2/5] Arquivos do cliente: 47 % - C:\\Jogo...el RPG\\data.zip"},
      {46, L"[2/5] Arquivos do cliente: 47 % - ...data.zip"},
      {45, L"[2/5] Arquivos do cliente: 47 %"},
      {20, L"[2/5] Arquivos do c"},
      {1, L""},
      {0, L""},
  };
  for (const row& r : rows) EXPECT_EQ(status_text(hashing, r.columns), r.text) << r.columns;

  // Letters that take two cells, and letters outside the basic plane.
  const check_status wide[] = {
      hashing,
      status_of(check_step::protected_files, L"C:\\ゲーム\\ヴォルナクセル\\フォルダ\\data.zip", 47),
      status_of(check_step::user_data, L"C:\\\U0001F600\U0001F601\U0001F602\U0001F603\\x", {}, 5),
  };
  for (const check_status& status : wide) {
    for (unsigned columns = 0; columns <= 100; ++columns) {
      const std::wstring text = status_text(status, columns);
      // At zero columns no unsigned count could be less than the width, so the bound is raised to
      // 1, which demands an empty text.
      EXPECT_LT(console_cells(text), std::max(columns, 1u)) << columns << ": " << text.size();
      EXPECT_FALSE(has_half_a_surrogate_pair(text)) << columns;
    }
  }
  // Three letters of one cell each and one of two.
  EXPECT_EQ(console_cells(L"aé\\ゲ"), 5u);
}

// A console 80 cells wide, its clock and the sizes of the files, as the
// status line sees them.
struct fake_console {
  unsigned columns = 80;
  bool is_console = true;
  std::size_t console_calls = 0;  // for its width, or to write
  std::size_t column = 0;         // the cursor
  std::wstring row;               // what the console shows
  std::vector<std::wstring> writes;
  std::size_t refused = 0;  // the write it refuses, from 1; 0 for none
  ULONGLONG now = 1000;
  std::map<std::wstring, std::uint64_t> sizes;
} console;

const HANDLE console_out = reinterpret_cast<HANDLE>(0x5200);

BOOL WINAPI write_console(HANDLE handle, const void* text, DWORD length, LPDWORD written, LPVOID) {
  EXPECT_EQ(handle, console_out);
  // The length is passed separately and the text need not end in a null, so the string is built
  // from both.
  const std::wstring written_text(static_cast<const wchar_t*>(text), length);
  ++console.console_calls;
  console.writes.push_back(written_text);
  // The attempt is already in writes, so the first write is number 1. A refused write changes
  // neither the row nor the cursor.
  if (console.writes.size() == console.refused) return FALSE;
  for (const wchar_t c : written_text) {
    // A carriage return only moves the cursor back. What was on the row stays until it is written
    // over, so leftovers of a longer line remain visible to the tests.
    if (c == L'\r') {
      console.column = 0;
      continue;
    }
    if (console.column < console.row.size())
      console.row[console.column] = c;
    else
      console.row += c;
    ++console.column;
    // A cursor that reaches the width would wrap to the next row on a real console, and a carriage
    // return could then no longer get back to the start of the line.
    EXPECT_LT(console.column, console.columns) << "the line fills its row and would wrap";
  }
  *written = length;
  return TRUE;
}
BOOL WINAPI screen_buffer_info(HANDLE handle, PCONSOLE_SCREEN_BUFFER_INFO info) {
  EXPECT_EQ(handle, console_out);
  ++console.console_calls;
  // This call fails for a handle that is not a console, which is how the line can tell a console
  // from another character device.
  if (!console.is_console) return FALSE;
  *info = {};
  info->dwSize = {static_cast<SHORT>(console.columns), 300};
  // Reports the simulated cursor, so that the line can find out whether something else has already
  // begun the row.
  info->dwCursorPosition = {static_cast<SHORT>(console.column), 0};
  return TRUE;
}
ULONGLONG WINAPI clock() { return console.now; }
BOOL WINAPI file_size(LPCWSTR path, GET_FILEEX_INFO_LEVELS, LPVOID data) {
  const auto size = console.sizes.find(path);
  // A file without an entry in sizes reads as missing. Tests erase entries to make a size unknown.
  if (size == console.sizes.end()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  auto* attributes = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
  *attributes = {};
  attributes->dwFileAttributes = FILE_ATTRIBUTE_ARCHIVE;
  // The 64-bit size is handed over in two halves of 32 bits, as the real structure holds it.
  attributes->nFileSizeHigh = static_cast<DWORD>(size->second >> 32);
  attributes->nFileSizeLow = static_cast<DWORD>(size->second);
  return TRUE;
}

constexpr std::uint32_t block = 65536;
const std::wstring install = L"C:\\Jogos";
std::wstring in_install(const wchar_t* name) { return install + L"\\" + name; }

// The release in blocks of 64 KiB, in the order of its table: 100 in all,
// so that a block is 1 %.
const std::vector<std::pair<const wchar_t*, std::uint64_t>> release_blocks = {
    {L"d3dcompiler_47.dll", 4},  {L"data.zip", 86},     {L"Vornaxel RPG_dx.exe", 2},
    {L"Vornaxel RPG_gl.exe", 2}, {L"Vornaxel.ico", 1},  {L"LEIA-ME.txt", 1},
    {L"libEGL.dll", 1},          {L"libGLESv2.dll", 2}, {L"LICENSE", 1},
};

class StatusLine : public ::testing::Test {
 protected:
  StatusLine() {
    reset_console();
    os.WriteConsoleW = write_console;
    os.GetConsoleScreenBufferInfo = screen_buffer_info;
    os.GetTickCount64 = clock;
    os.GetFileAttributesExW = file_size;
  }

  // A fresh console, and the release's files in the installation.
  static void reset_console() {
    console = fake_console{};
    for (const auto& [name, blocks] : release_blocks)
      console.sizes[in_install(name)] = blocks * block;
  }
  // What the console shows on the line's row.
  static std::wstring shown() {
    // Erasing writes spaces and does not shorten the row, so trailing spaces count as nothing
    // shown.
    const std::size_t end = console.row.find_last_not_of(L' ');
    return end == std::wstring::npos ? L"" : console.row.substr(0, end + 1);
  }
  static void hash(status_line& line, const wchar_t* name, std::uint64_t blocks) {
    // One notification per block, as for a file read in pieces: hashed takes the bytes of that
    // piece, not a running total.
    for (std::uint64_t i = 0; i < blocks; ++i) line.hashed(in_install(name), block);
  }

  const os_override restore;
};

HANDLE standard_output = nullptr;
DWORD standard_output_type = FILE_TYPE_UNKNOWN;
HANDLE WINAPI std_handle(DWORD which) {
  return which == STD_OUTPUT_HANDLE ? standard_output : nullptr;
}
DWORD WINAPI file_type(HANDLE handle) {
  EXPECT_EQ(handle, standard_output);
  return standard_output_type;
}

// Shows that status_line::output returns the standard output handle for a character device and
// null otherwise. The last two rows claim the character type on purpose, so the handle itself has
// to be rejected whatever its type.
TEST_F(StatusLine, MayShowOnlyOnACharacterDeviceAsAConsoleIs) {
  os.GetStdHandle = std_handle;
  os.GetFileType = file_type;
  struct row {
    const char* output;
    HANDLE handle;
    DWORD type;
    bool may_show;
  };
  const row rows[] = {
      {"a console, or another character device", console_out, FILE_TYPE_CHAR, true},
      {"a file", console_out, FILE_TYPE_DISK, false},
      {"a pipe", console_out, FILE_TYPE_PIPE, false},
      {"of no known type", console_out, FILE_TYPE_UNKNOWN, false},
      {"no handle", nullptr, FILE_TYPE_CHAR, false},
      {"an invalid handle", INVALID_HANDLE_VALUE, FILE_TYPE_CHAR, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.output);
    standard_output = r.handle;
    standard_output_type = r.type;
    EXPECT_EQ(status_line::output(), r.may_show ? r.handle : nullptr);
  }
}

TEST_F(StatusLine, FirstShowsAfterItsDelayThenAChangeAtMostOnceATenthOfASecond) {
  status_line line(console_out);
  line.examining(install);
  line.entering(check_step::install_folder);
  console.now += status_line::delay_ms - 1;
  // A new step one millisecond before the end of the delay does not start the delay again: the
  // next notification, one millisecond later, shows the line.
  line.entering(check_step::protected_files);
  EXPECT_EQ(console.console_calls, 0u) << "no console call before the delay";
  console.now += 1;
  hash(line, L"d3dcompiler_47.dll", 2);
  // Two blocks have been reported, yet the line says 1 %. The first of them was written at once,
  // and the second came at the same time of the clock, inside the interval.
  EXPECT_EQ(shown(), L"[2/5] Arquivos do cliente: 1 % - C:\\Jogos\\d3dcompiler_47.dll");

  console.now += 99;
  hash(line, L"d3dcompiler_47.dll", 2);
  hash(line, L"data.zip", 20);
  // 99 ms after the first write, still too early, so 22 further blocks go into the count without
  // being shown.
  EXPECT_EQ(console.writes.size(), 1u);
  console.now += 1;
  hash(line, L"data.zip", 1);
  // 2 + 2 + 20 + 1 blocks of 100 make 25 %, so the blocks that were not shown have been counted.
  EXPECT_EQ(shown(), L"[2/5] Arquivos do cliente: 25 % - C:\\Jogos\\data.zip");
  EXPECT_EQ(console.writes.size(), 2u);
  // The same text is not written again.
  console.now += 100;
  // Half a block more is 25.5 %, which still reads 25 %, so there is nothing new to write although
  // the interval has passed.
  line.hashed(in_install(L"data.zip"), block / 2);
  EXPECT_EQ(console.writes.size(), 2u);
}

TEST_F(StatusLine, ShowsTheEndOfAHashingItHasShownWhateverTheClock) {
  // The last file of the table hashed whole, never hashed (unreadable), or
  // shrunk to less than its size since the sizes were read.
  const struct {
    const char* how;
    std::uint64_t last_blocks;
    const wchar_t* last_shown;
  } endings[] = {{"hashed whole", 1, L"LICENSE"},
                 {"the last file never hashed", 0, L"libGLESv2.dll"},
                 {"the last file shrunk", 0, L"LICENSE"}};
  for (const bool shown_before_the_end : {true, false}) {
    for (const auto& ending : endings) {
      SCOPED_TRACE(
          std::string(shown_before_the_end ? "shown while hashing" : "over before the delay") +
          ", " + ending.how);
      // The line of the round before wrote once more when it was destroyed, so the record is
      // emptied here before the new line is made.
      console.writes.clear();
      console.console_calls = 0;
      status_line line(console_out);
      line.examining(install);
      line.entering(check_step::install_folder);
      line.entering(check_step::protected_files);
      // The clock moves at most once in a round, so the first block is written and those after it
      // fall inside the interval.
      if (shown_before_the_end) console.now += status_line::delay_ms;
      for (const auto& [name, blocks] : release_blocks)
        hash(line, name, std::wstring(name) == L"LICENSE" ? ending.last_blocks : blocks);
      if (std::string(ending.how) == "the last file shrunk")
        line.hashed(in_install(L"LICENSE"), block / 3);
      EXPECT_EQ(console.writes.size(), shown_before_the_end ? 1u : 0u);
      // Leaving the hashing step writes its end at once, despite the interval, and with 100 % even
      // if the last file gave fewer bytes than its size. The name shown is that of the last file
      // that reported any bytes. The steps entered here are not shown themselves, as the clock
      // stands still, so the total is two writes.
      line.entering(check_step::forbidden_entries);
      line.entering(check_step::modules);
      if (shown_before_the_end) {
        EXPECT_EQ(console.writes.size(), 2u);
        EXPECT_EQ(shown(), L"[2/5] Arquivos do cliente: 100 % - C:\\Jogos\\" +
                               std::wstring(ending.last_shown));
      } else {
        EXPECT_EQ(console.console_calls, 0u) << "a quick check makes no console call";
      }
    }
  }
}

TEST_F(StatusLine, CountsThePercentOverTheReleasesBytesWhereItKnowsTheSizes) {
  struct row {
    const char* what;
    std::function<void()> change;
    // A file whose size is unknown is left out of both sides of the fraction. With data.zip
    // unknown, 14 blocks remain, and 4 + 1 of them are 35 %. With d3dcompiler_47.dll missing, 43
    // of 96 are 44 %.
    std::vector<std::pair<const wchar_t*, std::uint64_t>> hashed;  // blocks, in order
    const wchar_t* shown;
  };
  const row rows[] = {
      {"every size known",
       [] {},
       {{L"d3dcompiler_47.dll", 4}, {L"data.zip", 43}},
       L"[2/5] Arquivos do cliente: 47 % - C:\\Jogos\\data.zip"},
      {"the size of the file being hashed unknown",
       [] { console.sizes.erase(in_install(L"data.zip")); },
       {{L"d3dcompiler_47.dll", 4}, {L"data.zip", 43}},
       L"[2/5] Arquivos do cliente: C:\\Jogos\\data.zip"},
      {"the size of a file hashed before unknown",
       [] { console.sizes.erase(in_install(L"data.zip")); },
       {{L"d3dcompiler_47.dll", 4}, {L"data.zip", 86}, {L"Vornaxel RPG_dx.exe", 1}},
       L"[2/5] Arquivos do cliente: 35 % - C:\\Jogos\\Vornaxel RPG_dx.exe"},
      {"a file that grows while it is hashed",
       [] {},
       {{L"d3dcompiler_47.dll", 4}, {L"data.zip", 120}},
       L"[2/5] Arquivos do cliente: 90 % - C:\\Jogos\\data.zip"},
      {"a missing file",
       [] { console.sizes.erase(in_install(L"d3dcompiler_47.dll")); },
       {{L"data.zip", 43}},
       L"[2/5] Arquivos do cliente: 44 % - C:\\Jogos\\data.zip"},
      {"a file passed over, such as a link",
       [] {},
       {{L"data.zip", 43}},
       L"[2/5] Arquivos do cliente: 47 % - C:\\Jogos\\data.zip"},
      {"no size known",
       [] { console.sizes.clear(); },
       {{L"data.zip", 43}},
       L"[2/5] Arquivos do cliente: C:\\Jogos\\data.zip"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    reset_console();
    r.change();
    status_line line(console_out);
    line.examining(install);
    line.entering(check_step::protected_files);
    for (const auto& [name, blocks] : r.hashed) {
      for (std::uint64_t i = 0; i < blocks; ++i) {
        // Moving on by a full interval before each block lets each one be shown once the delay is
        // over, so the last text is up to date.
        console.now += status_line::interval_ms;
        line.hashed(in_install(name), block);
      }
    }
    EXPECT_EQ(shown(), r.shown);
  }
}

TEST_F(StatusLine, ShowsTheEntriesTheWalkHasSeen) {
  status_line line(console_out);
  line.entering(check_step::user_data);
  console.now += status_line::delay_ms;
  line.listed(L"C:\\dados", 1);
  EXPECT_EQ(shown(), L"[5/5] Dados do usuário: 1 entrada - C:\\dados");
  console.now += status_line::interval_ms;
  // The number passed to listed is added to the count, so 1 and then 41 give 42 entries.
  line.listed(L"C:\\dados\\cache", 41);
  EXPECT_EQ(shown(), L"[5/5] Dados do usuário: 42 entradas - C:\\dados\\cache");
}

TEST_F(StatusLine, IsErasedWhenItGoesAndLeavesAloneWhatIsNotItsOwn) {
  struct row {
    const char* what;
    std::function<void()> change;
    std::size_t writes;
  };
  // The three writes are the long line, the shorter one that replaces it, and the erasing. If the
  // second is refused, the long text is still on the row, and the erasing must cover all of it.
  // The rows with 0 writes expect the line to ask about the console once and then give up.
  const row rows[] = {
      {"shown, then erased", [] {}, 3},
      {"a rewrite the console refused", [] { console.refused = 2; }, 3},
      {"on a row that something else has begun", [] { console.column = 5; }, 0},
      {"on a device that is no console", [] { console.is_console = false; }, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    console = fake_console{};
    r.change();
    // Fills the cells left of the cursor, as if other output had begun the row. If the cursor is
    // at the start, the row stays empty.
    const std::wstring before = console.row.assign(console.column, L'>');
    {
      status_line line(console_out);
      line.entering(check_step::user_data);
      console.now += status_line::delay_ms;
      line.listed(L"C:\\dados\\uma pasta de nome comprido", 1);
      console.now += status_line::interval_ms;
      line.listed(L"C:\\d", 1);  // a shorter line
    }
    EXPECT_EQ(console.writes.size(), r.writes);
    if (r.writes == 0) {
      EXPECT_EQ(console.console_calls, 1u) << "no console call after a refusal";
    }
    // The length without trailing spaces must be what it was before, so no leftover of the longer
    // text may remain, and the cursor has to be back where it stood.
    EXPECT_EQ(console.row.find_last_not_of(L' ') + 1, before.size())
        << "the row shows only what it held";
    EXPECT_EQ(console.column, before.size());
  }
}

}  // namespace

TEST_F(StatusLine, ShowsADownloadAfterItsDelayAndIsErasedWhenItIsOver) {
  constexpr std::uint64_t mib = 1024 * 1024;
  // Wide enough that no path is shortened and the texts can be compared whole.
  console.columns = 200;
  status_line line(console_out);
  line.fetching(in_install(L"data.zip"), 100 * mib);
  line.received(mib);
  EXPECT_EQ(console.console_calls, 0u) << "no console call before the delay";
  console.now += status_line::delay_ms;
  // received takes the total that has arrived so far, not the size of the new piece, unlike
  // hashed.
  line.received(10 * mib);
  EXPECT_EQ(shown(), L"Baixando: 10,0 de 100,0 MiB (10 %) - C:\\Jogos\\data.zip");
  console.now += 1500;
  line.received(60 * mib);
  // The rate counts from before the line first appeared: 50 MiB in the last 1.5 s alone would have
  // been 33,3 MiB/s.
  EXPECT_EQ(shown(), L"Baixando: 60,0 de 100,0 MiB (60 %), 30,0 MiB/s - C:\\Jogos\\data.zip");
  // A wait, at once, whatever the interval; its rate gone, and counted
  // again from where it goes on, without the wait.
  line.waiting(8);
  EXPECT_EQ(shown(),
            L"Baixando: 60,0 de 100,0 MiB (60 %), esperando o servidor do jogo: nova "
            L"tentativa em 8 s - C:\\Jogos\\data.zip");
  console.now += 8000;
  // Zero seconds mean that the new attempt is under way, so the text changes although no more
  // bytes have arrived.
  line.waiting(0);
  EXPECT_EQ(shown(), L"Baixando: 60,0 de 100,0 MiB (60 %), tentando de novo - C:\\Jogos\\data.zip");
  // The clock has not moved since the last write, so a resume is shown without waiting for the
  // interval, as a wait is.
  line.resumed(60 * mib);
  EXPECT_EQ(shown(),
            L"Baixando: 60,0 de 100,0 MiB (60 %), continuando de 60,0 MiB - C:\\Jogos\\data.zip");
  console.now += 2000;
  line.received(80 * mib);
  // 20 MiB in the 2 s since the resume give 10,0 MiB/s; with the 8 s of waiting included it would
  // have been 2,0.
  EXPECT_EQ(shown(), L"Baixando: 80,0 de 100,0 MiB (80 %), 10,0 MiB/s - C:\\Jogos\\data.zip");
  console.now += 200;
  // A resume at zero takes the amount back to nothing, so the figures may go down as well as up.
  line.resumed(0);
  EXPECT_EQ(shown(),
            L"Baixando: 0,0 de 100,0 MiB (0 %), recomeçando do início - C:\\Jogos\\data.zip")
      << "a file fetched again from its start says so";
  line.fetched();
  EXPECT_EQ(shown(), L"") << "gone at once, for the line that says what became of the file";
  // Counted after the erasing, so notifications that come late, once the download is over, have to
  // leave the console as it is.
  const std::size_t writes = console.writes.size();
  line.received(70 * mib);
  line.waiting(3);
  EXPECT_EQ(console.writes.size(), writes) << "nothing shows between two downloads";
}
