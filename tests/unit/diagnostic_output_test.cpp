/*
 * Checks console output and the final wait for Enter against fake standard streams. A test sets
 * fields of the global streams object, such as its handles, how much a write takes and what is
 * typed, calls one function, then reads back the recorded calls, pieces and text. Since streams is
 * shared, the table tests put a new fake_streams in it before they set up a row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostic/console/console_output.h"
#include "diagnostic/console/run.h"
#include "fake_streams.h"
#include "syscall_override.h"

namespace {

class ConsoleOutput : public ::testing::Test {
 protected:
  ConsoleOutput() { use_fake_streams(); }
  const os_override restore;
};

// A fresh fake_streams acts as a console, so the first half sets no output handle.
TEST_F(ConsoleOutput, WritesWideCharactersToAConsoleAndUtf8ToAFileOrPipe) {
  const std::wstring text = L"Diagnóstico da instalação\r\n";
  write_text(STD_OUTPUT_HANDLE, text);
  EXPECT_EQ(streams.calls, std::vector<std::string>{"WriteConsoleW"});
  EXPECT_EQ(streams.console_text, text);

  streams = fake_streams{};
  streams.output = file_out;
  write_text(STD_OUTPUT_HANDLE, text);
  EXPECT_EQ(streams.calls, std::vector<std::string>{"WriteFile"});
  EXPECT_EQ(streams.file_bytes, "Diagn\xC3\xB3stico da instala\xC3\xA7\xC3\xA3o\r\n");
}

// Three pieces and more, with a character outside the Basic Multilingual
// Plane, a surrogate pair, across the end of the first piece.
std::wstring long_report() {
  // With 16-bit wchar_t this makes 4095 + 2 + 12288 + 5 = 16390 units. A cut at 4096 would fall
  // between the two halves of the pair.
  return std::wstring(4095, L'a') + L"\U0001F600" + std::wstring(3 * 4096, L'b') + L"ção\r\n";
}

TEST_F(ConsoleOutput, WritesInPiecesAsFarAsTheStreamTakesThem) {
  const std::wstring text = long_report();
  // In UTF-8 the same text is 4095 + 4 + 12288 + 7 = 16394 bytes. A file piece may end inside a
  // character, because the next write goes on with the same bytes.
  const std::string utf8 = std::string(4095, 'a') + "\xF0\x9F\x98\x80" +
                           std::string(3 * 4096, 'b') + "\xC3\xA7\xC3\xA3o\r\n";
  struct row {
    const char* stream;
    HANDLE output;
    DWORD takes_at_most;
    std::size_t fails_at_write;
    bool takes_nothing;
    std::size_t written;  // units that reach the stream; npos: all of them
    std::size_t writes;
  };
  const std::size_t all = std::string::npos;
  // The console text goes out as 4095, 4096, 4096, 4096 and 7 units, so five writes. At 1000 units
  // a write it takes 17, because a new piece starts where the last write stopped; finishing each
  // old piece first would take 5 + 5 + 5 + 5 + 1 = 21. A failed write ends the output, and so does
  // one that takes nothing, since repeating it might never end.
  const row rows[] = {
      {"a console", console_out, 0, 0, false, all, 5},
      {"a console that takes 1000 characters a write", console_out, 1000, 0, false, all, 17},
      {"a console whose third write fails", console_out, 0, 3, false, 4095 + 4096, 3},
      {"a console that takes nothing", console_out, 0, 0, true, 0, 1},
      {"a file", file_out, 0, 0, false, all, 5},
      {"a pipe that takes 1000 bytes a write", file_out, 1000, 0, false, all, 17},
      {"a file whose third write fails", file_out, 0, 3, false, 2 * 4096, 3},
      {"a file that takes nothing", file_out, 0, 0, true, 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.stream);
    streams = fake_streams{};
    streams.output = r.output;
    streams.takes_at_most = r.takes_at_most;
    streams.fails_at_write = r.fails_at_write;
    streams.takes_nothing = r.takes_nothing;
    write_text(STD_OUTPUT_HANDLE, text);
    EXPECT_EQ(streams.pieces.size(), r.writes);
    for (const DWORD piece : streams.pieces) EXPECT_LE(piece, 4096u);
    if (r.output == console_out) {
      EXPECT_EQ(streams.console_text, text.substr(0, r.written));
      // A piece never ends between the halves of a surrogate pair.
      EXPECT_EQ(streams.pieces.front(), 4095u);
    } else {
      EXPECT_EQ(streams.file_bytes, utf8.substr(0, r.written));
    }
  }
}

wchar_t bad_command_line[] = L"\"Vornaxel RPG - Diagnostico.exe\" --ajuda";
LPWSTR WINAPI bad_arguments() { return bad_command_line; }

// The exit code says what the launcher would do, whatever became of the text.
TEST_F(ConsoleOutput, TheExitCodeDoesNotDependOnTheOutput) {
  os.GetCommandLineW = bad_arguments;
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "every write fails" : "every write takes nothing");
    streams = fake_streams{};
    // With two processes on the console no wait for Enter follows, so the one WriteConsoleW
    // expected below is the attempt to write the text, made once and not repeated.
    streams.processes_on_console = 2;
    streams.fails_at_write = fails ? 1 : 0;
    streams.takes_nothing = !fails;
    EXPECT_EQ(run_diagnostic(), 2);
    EXPECT_EQ(streams.calls, std::vector<std::string>{"WriteConsoleW"});
  }
}

TEST_F(ConsoleOutput, WaitsForEnterOnlyAloneOnAConsoleWithConsoleInput) {
  struct row {
    const char* started;
    HANDLE input;
    HANDLE output;
    DWORD processes;
    bool waits;
  };
  // One process means that the console was opened for this program alone. GetConsoleProcessList
  // returns 0 when it fails, which counts as not alone. GetStdHandle can report a missing stream
  // as null or as INVALID_HANDLE_VALUE, so both have a row.
  const row rows[] = {
      {"by a double-click", console_in, console_out, 1, true},
      {"from a prompt", console_in, console_out, 2, false},
      {"with input from a file or a pipe", file_out, console_out, 1, false},
      {"with no input at all", INVALID_HANDLE_VALUE, console_out, 1, false},
      {"with a null input handle", nullptr, console_out, 1, false},
      {"with the report sent to a file", console_in, file_out, 1, false},
      {"when the console's processes cannot be listed", console_in, console_out, 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.started);
    streams = fake_streams{};
    streams.input = r.input;
    streams.output = r.output;
    streams.processes_on_console = r.processes;
    // Enter is queued even where no wait is expected, so a wrong wait shows up as recorded calls.
    streams.typed = {L"\r\n"};  // Enter
    wait_if_alone_on_console();
    if (r.waits) {
      EXPECT_EQ(streams.calls, (std::vector<std::string>{"WriteConsoleW", "ReadConsoleW"}));
      EXPECT_NE(streams.console_text.find(L"Pressione Enter para fechar."), std::wstring::npos);
    } else {
      EXPECT_TRUE(streams.calls.empty());
    }
  }
}

}  // namespace
