#pragma once

#include <windows.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "os/syscalls.h"

// The diagnostic's standard streams through the syscall table: input from a
// console, output to a console or to a file (or pipe), and all they were
// given. use_fake_streams() puts the fakes in the table, which the test puts
// back with an os_override, and starts from fresh streams.

inline const HANDLE console_in = reinterpret_cast<HANDLE>(0x5100);
inline const HANDLE console_out = reinterpret_cast<HANDLE>(0x5200);
inline const HANDLE file_out = reinterpret_cast<HANDLE>(0x5300);

struct fake_streams {
  HANDLE input = console_in;
  HANDLE output = console_out;
  DWORD processes_on_console = 1;
  // How the output takes each write: at most this many units (0: all), the
  // nth write failing (0: none), or every write taking nothing.
  DWORD takes_at_most = 0;
  std::size_t fails_at_write = 0;
  bool takes_nothing = false;
  // What the player types: each string one ReadConsoleW, which fails once
  // they are all read.
  std::deque<std::wstring> typed;
  std::vector<std::string> calls;  // the writes and reads, in order
  std::vector<DWORD> pieces;       // the length of each write asked for
  std::size_t reads = 0;
  std::wstring console_text;
  std::string file_bytes;
};
inline fake_streams streams;

namespace fake_stream_calls {

// How much of a write of `length` units the output takes; false when it fails.
inline bool take(DWORD length, DWORD& taken) {
  streams.pieces.push_back(length);
  taken = 0;
  if (streams.pieces.size() == streams.fails_at_write) return false;
  if (streams.takes_nothing) return true;
  taken = streams.takes_at_most ? std::min(length, streams.takes_at_most) : length;
  return true;
}

inline HANDLE WINAPI std_handle(DWORD which) {
  return which == STD_INPUT_HANDLE ? streams.input : streams.output;
}
inline BOOL WINAPI console_mode(HANDLE handle, LPDWORD mode) {
  *mode = 0;
  return handle == console_in || handle == console_out;
}
inline BOOL WINAPI write_console(HANDLE, const void* text, DWORD length, LPDWORD written, LPVOID) {
  streams.calls.push_back("WriteConsoleW");
  if (!take(length, *written)) return FALSE;
  streams.console_text.append(static_cast<const wchar_t*>(text), *written);
  return TRUE;
}
inline BOOL WINAPI write_to_file(HANDLE, LPCVOID bytes, DWORD length, LPDWORD written,
                                 LPOVERLAPPED) {
  streams.calls.push_back("WriteFile");
  if (!take(length, *written)) return FALSE;
  streams.file_bytes.append(static_cast<const char*>(bytes), *written);
  return TRUE;
}
inline DWORD WINAPI process_list(LPDWORD, DWORD) { return streams.processes_on_console; }
inline BOOL WINAPI read_console(HANDLE, LPVOID buffer, DWORD size, LPDWORD read, LPVOID) {
  streams.calls.push_back("ReadConsoleW");
  ++streams.reads;
  if (streams.typed.empty()) return FALSE;
  const std::wstring chunk = streams.typed.front().substr(0, size);
  streams.typed.pop_front();
  chunk.copy(static_cast<wchar_t*>(buffer), chunk.size());
  *read = static_cast<DWORD>(chunk.size());
  return TRUE;
}

}  // namespace fake_stream_calls

inline void use_fake_streams() {
  using namespace fake_stream_calls;
  streams = fake_streams{};
  os.GetStdHandle = std_handle;
  os.GetConsoleMode = console_mode;
  os.WriteConsoleW = write_console;
  os.WriteFile = write_to_file;
  os.GetConsoleProcessList = process_list;
  os.ReadConsoleW = read_console;
}
