#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostic/console_output.h"
#include "syscall_override.h"

namespace {

const HANDLE console_in = reinterpret_cast<HANDLE>(0x5100);
const HANDLE console_out = reinterpret_cast<HANDLE>(0x5200);
const HANDLE file_out = reinterpret_cast<HANDLE>(0x5300);

struct streams {
  HANDLE input = console_in;
  HANDLE output = console_out;
  DWORD processes_on_console = 1;
  std::vector<std::string> calls;
  std::wstring console_text;
  std::string file_bytes;
} fake;

HANDLE WINAPI std_handle(DWORD which) {
  return which == STD_INPUT_HANDLE ? fake.input : fake.output;
}
BOOL WINAPI console_mode(HANDLE handle, LPDWORD mode) {
  *mode = 0;
  return handle == console_in || handle == console_out;
}
BOOL WINAPI write_console(HANDLE, const void* text, DWORD length, LPDWORD written, LPVOID) {
  fake.calls.push_back("WriteConsoleW");
  fake.console_text.append(static_cast<const wchar_t*>(text), length);
  *written = length;
  return TRUE;
}
BOOL WINAPI write_file(HANDLE, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED) {
  fake.calls.push_back("WriteFile");
  fake.file_bytes.append(static_cast<const char*>(bytes), length);
  *written = length;
  return TRUE;
}
DWORD WINAPI process_list(LPDWORD, DWORD) { return fake.processes_on_console; }
BOOL WINAPI read_console(HANDLE, LPVOID, DWORD, LPDWORD read, LPVOID) {
  fake.calls.push_back("ReadConsoleW");
  *read = 2;
  return TRUE;
}

class ConsoleOutput : public ::testing::Test {
 protected:
  ConsoleOutput() {
    fake = streams{};
    os.GetStdHandle = std_handle;
    os.GetConsoleMode = console_mode;
    os.WriteConsoleW = write_console;
    os.WriteFile = write_file;
    os.GetConsoleProcessList = process_list;
    os.ReadConsoleW = read_console;
  }
  const os_override restore;
};

TEST_F(ConsoleOutput, WritesWideCharactersToAConsoleAndUtf8ToAFileOrPipe) {
  const std::wstring text = L"Diagnóstico da instalação\r\n";
  write_text(STD_OUTPUT_HANDLE, text);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"WriteConsoleW"});
  EXPECT_EQ(fake.console_text, text);

  fake = streams{};
  fake.output = file_out;
  write_text(STD_OUTPUT_HANDLE, text);
  EXPECT_EQ(fake.calls, std::vector<std::string>{"WriteFile"});
  EXPECT_EQ(fake.file_bytes, "Diagn\xC3\xB3stico da instala\xC3\xA7\xC3\xA3o\r\n");
}

TEST_F(ConsoleOutput, WaitsForEnterOnlyAloneOnAConsoleWithConsoleInput) {
  struct row {
    const char* started;
    HANDLE input;
    HANDLE output;
    DWORD processes;
    bool waits;
  };
  const row rows[] = {
      {"by a double-click", console_in, console_out, 1, true},
      {"from a prompt", console_in, console_out, 2, false},
      {"with input from a file or a pipe", file_out, console_out, 1, false},
      {"with no input at all", INVALID_HANDLE_VALUE, console_out, 1, false},
      {"with a null input handle", nullptr, console_out, 1, false},
      {"with the report sent to a file", console_in, file_out, 1, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.started);
    fake = streams{};
    fake.input = r.input;
    fake.output = r.output;
    fake.processes_on_console = r.processes;
    wait_if_alone_on_console();
    if (r.waits) {
      EXPECT_EQ(fake.calls, (std::vector<std::string>{"WriteConsoleW", "ReadConsoleW"}));
      EXPECT_NE(fake.console_text.find(L"Pressione Enter para fechar."), std::wstring::npos);
    } else {
      EXPECT_TRUE(fake.calls.empty());
    }
  }
}

}  // namespace
