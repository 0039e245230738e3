#include "diagnostic/console/console_output.h"

#include <algorithm>
#include <cstddef>
#include <string>

#include "diagnostic/steps/utf8.h"
#include "os/syscalls.h"

namespace {

// No handle at all (null, or INVALID_HANDLE_VALUE) is no console either.
bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return os.GetConsoleMode(handle, &mode) != 0;
}

// The console of Windows 7 and earlier refuses a single write much beyond
// 64 KiB, and a report of 20,000 findings runs to millions of characters:
// everything goes out in pieces of at most this many units.
constexpr std::size_t piece_size = 4096;

// Writes units [0, size) a piece at a time, each piece where the last one
// ended, and gives up at the first write that fails or writes nothing. A
// piece of text never ends between the two halves of a surrogate pair.
template <typename Unit, typename Write>
void write_in_pieces(const Unit* units, std::size_t size, Write write) {
  for (std::size_t done = 0; done < size;) {
    std::size_t piece = std::min(piece_size, size - done);
    if constexpr (sizeof(Unit) == sizeof(wchar_t))
      if (piece > 1 && done + piece < size && IS_HIGH_SURROGATE(units[done + piece - 1])) --piece;
    DWORD written = 0;
    if (!write(units + done, static_cast<DWORD>(piece), &written) || written == 0) return;
    done += std::min<std::size_t>(written, piece);
  }
}

}  // namespace

void write_text(DWORD stream, const std::wstring& text) {
  const HANDLE handle = os.GetStdHandle(stream);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || text.empty()) return;
  if (is_console(handle)) {
    write_in_pieces(text.data(), text.size(), [&](const wchar_t* units, DWORD n, DWORD* written) {
      return os.WriteConsoleW(handle, units, n, written, nullptr);
    });
    return;
  }
  const std::string bytes_out = utf8(text);
  write_in_pieces(bytes_out.data(), bytes_out.size(),
                  [&](const char* bytes, DWORD n, DWORD* written) {
                    return os.WriteFile(handle, bytes, n, written, nullptr);
                  });
}

bool alone_on_console() {
  // A report sent to a file or a pipe is read there, not in the window.
  if (!is_console(os.GetStdHandle(STD_INPUT_HANDLE)) ||
      !is_console(os.GetStdHandle(STD_OUTPUT_HANDLE)))
    return false;
  // A program started from a prompt shares the console with the prompt.
  DWORD processes[2];
  return os.GetConsoleProcessList(processes, 2) == 1;
}

void wait_if_alone_on_console() {
  if (!alone_on_console()) return;
  write_text(STD_OUTPUT_HANDLE, L"\r\nPressione Enter para fechar.");
  wchar_t line[256];
  DWORD read = 0;
  os.ReadConsoleW(os.GetStdHandle(STD_INPUT_HANDLE), line, 256, &read, nullptr);
}
