// Which face the window's image shows, through the syscall and window
// tables: the console's whenever the output is already a file, a pipe or a
// console, or a parent's console can be attached (or is already there, as
// Wine hands it), and the window only when started as Explorer starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diagnostic/window/face.h"
#include "os/window_calls.h"
#include "tests/unit/syscall_override.h"

namespace {

// What the calls see in one case.
struct situation {
  const char* name;
  HANDLE output;        // the standard output at start
  DWORD output_type;    // its type, for a handle that is one
  bool output_console;  // GetConsoleMode succeeds on it
  bool attaches;        // AttachConsole succeeds
  DWORD attach_error;   // else its error
  bool console_face;    // expected
  bool handles_set;     // CONIN$ and CONOUT$ made the standard handles
};

const situation* now = nullptr;
std::vector<std::wstring> opened;
std::vector<DWORD> set_streams;
HANDLE const console_handle = reinterpret_cast<HANDLE>(0x4c);
HANDLE const some_output = reinterpret_cast<HANDLE>(0x10);

HANDLE WINAPI get_std_handle(DWORD stream) {
  if (stream == STD_OUTPUT_HANDLE) return now->output;
  return nullptr;
}
DWORD WINAPI get_file_type(HANDLE handle) {
  return handle == some_output ? now->output_type : FILE_TYPE_UNKNOWN;
}
BOOL WINAPI get_console_mode(HANDLE handle, LPDWORD mode) {
  *mode = 0;
  return handle == some_output && now->output_console;
}
BOOL WINAPI attach_console(DWORD process) {
  EXPECT_EQ(process, ATTACH_PARENT_PROCESS);
  return now->attaches;
}
DWORD WINAPI get_last_error() { return now->attach_error; }
HANDLE WINAPI create_file(LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
  opened.push_back(name);
  return console_handle;
}
BOOL WINAPI set_std_handle(DWORD stream, HANDLE handle) {
  EXPECT_EQ(handle, console_handle);
  set_streams.push_back(stream);
  return TRUE;
}

class ui_override {
 public:
  ui_override() : saved_(ui) {}
  ~ui_override() { ui = saved_; }

 private:
  window_table saved_;
};

TEST(WindowFace, ConsoleWhenRedirectedOrStartedFromAConsoleWindowOtherwise) {
  const situation table[] = {
      {"output to a file", some_output, FILE_TYPE_DISK, false, false, ERROR_INVALID_HANDLE, true,
       false},
      {"output to a pipe", some_output, FILE_TYPE_PIPE, false, false, ERROR_INVALID_HANDLE, true,
       false},
      {"Wine's console handed over", some_output, FILE_TYPE_CHAR, true, false, ERROR_ACCESS_DENIED,
       true, false},
      {"a parent's console attached", nullptr, 0, false, true, 0, true, true},
      {"already on a console", nullptr, 0, false, false, ERROR_ACCESS_DENIED, true, false},
      {"as Explorer starts it", nullptr, 0, false, false, ERROR_INVALID_HANDLE, false, false},
      {"NUL as its output", some_output, FILE_TYPE_CHAR, false, false, ERROR_INVALID_HANDLE, false,
       false},
  };
  for (const situation& s : table) {
    SCOPED_TRACE(s.name);
    const os_override keep_os;
    const ui_override keep_ui;
    now = &s;
    opened.clear();
    set_streams.clear();
    os.GetStdHandle = get_std_handle;
    os.GetFileType = get_file_type;
    os.GetConsoleMode = get_console_mode;
    os.GetLastError = get_last_error;
    os.CreateFileW = create_file;
    ui.AttachConsole = attach_console;
    ui.SetStdHandle = set_std_handle;
    EXPECT_EQ(console_face_wanted(), s.console_face);
    if (s.handles_set) {
      EXPECT_EQ(opened, (std::vector<std::wstring>{L"CONIN$", L"CONOUT$", L"CONOUT$"}));
      EXPECT_EQ(set_streams,
                (std::vector<DWORD>{STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}));
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
}

}  // namespace
