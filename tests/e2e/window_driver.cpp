// Drives the diagnostic's window for the end-to-end tests, as a test
// helper drives any Windows program: it starts it as Explorer does
// (ShellExecuteEx, no console and no standard handles), finds its window
// by title and its controls by control ID or text, clicks with BM_CLICK,
// reads texts with WM_GETTEXT, reads the clipboard, fills the save dialog,
// and times how long the window takes to answer. Never screen coordinates.
//
// Of the GUI subsystem, as Explorer is: under Wine a program of the GUI
// subsystem started by a console program gets its console. Reads one
// command a line on its standard input, fields split by tabs, and answers
// each with one line: "ok" and the answer, or "error" and why; tabs, line
// breaks and backslashes in a field or an answer are escaped as \t, \r, \n
// and \\.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::wstring from_utf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string to_utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

std::string escaped(const std::wstring& text) {
  std::string out;
  for (const char c : to_utf8(text)) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void answer(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

bool read_line(std::string& line) {
  line.clear();
  char c;
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &read, nullptr) && read == 1) {
    if (c == '\n') return true;
    if (c != '\r') line += c;
  }
  return !line.empty();
}

std::wstring unescaped(const std::string& field) {
  std::string out;
  for (std::size_t at = 0; at < field.size(); ++at) {
    if (field[at] != '\\' || at + 1 == field.size()) {
      out += field[at];
      continue;
    }
    const char c = field[++at];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return from_utf8(out);
}

std::vector<std::wstring> fields_of(const std::string& line) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        unescaped(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

// Waits until `ready` holds, for at most `timeout_ms`, asking every `poll_ms`.
template <typename Ready>
bool wait_for(Ready ready, int timeout_ms, DWORD poll_ms = 20) {
  const auto start = clock_type::now();
  for (;;) {
    if (ready()) return true;
    if (ms_since(start) > timeout_ms) return false;
    Sleep(poll_ms);
  }
}

// A window's text through its own thread, as a screen reader reads it;
// none when it does not answer within 5 s.
bool text_of(HWND window, std::wstring& text) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length))
    return false;
  std::vector<wchar_t> buffer(length + 1, L'\0');
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, buffer.size(),
                           reinterpret_cast<LPARAM>(buffer.data()), SMTO_NORMAL, 5000, &copied))
    return false;
  text.assign(buffer.data(), copied);
  return true;
}

std::wstring class_of(HWND window) {
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  return name;
}

struct driver {
  HANDLE process = nullptr;
  DWORD process_id = 0;
  HWND window = nullptr;
  HWND other = nullptr;  // the driver's own window, for the player's turn away

  HWND control(const std::wstring& id) const {
    return id == L"0" ? window : GetDlgItem(window, std::stoi(id));
  }

  // The visible top-level window titled `title`, of the started program
  // when one was started here, else of any.
  HWND find(const std::wstring& title) const {
    struct search {
      const driver* self;
      const std::wstring* title;
      HWND found;
    } s{this, &title, nullptr};
    EnumWindows(
        [](HWND w, LPARAM l) WINAPI -> BOOL {
          auto* s = reinterpret_cast<search*>(l);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          std::wstring text;
          if ((s->self->process_id == 0 || pid == s->self->process_id) && IsWindowVisible(w) &&
              text_of(w, text) && text == *s->title) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
  }

  std::string run(const std::vector<std::wstring>& f) {
    const std::wstring& command = f[0];
    auto arg = [&](std::size_t i) { return i < f.size() ? f[i] : std::wstring(); };
    if (command == L"start") {
      SHELLEXECUTEINFOW info{};
      info.cbSize = sizeof info;
      info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
      info.lpVerb = L"open";
      const std::wstring file = arg(1), parameters = arg(2), directory = arg(3);
      info.lpFile = file.c_str();
      info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
      info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
      info.nShow = SW_SHOWNORMAL;
      if (!ShellExecuteExW(&info) || !info.hProcess)
        return "error ShellExecuteEx " + std::to_string(GetLastError());
      process = info.hProcess;
      process_id = GetProcessId(process);
      return "ok " + std::to_string(process_id);
    }
    if (command == L"find") {
      HWND found = nullptr;
      if (!wait_for([&] { return (found = find(arg(1))) != nullptr; }, std::stoi(arg(2))))
        return "error no window titled " + escaped(arg(1));
      if (arg(3) != L"dialog") window = found;
      return "ok " + std::to_string(reinterpret_cast<UINT_PTR>(found));
    }
    if (command == L"text") {
      std::wstring text;
      const HWND w = control(arg(1));
      if (!w) return "error no control " + escaped(arg(1));
      if (!text_of(w, text)) return "error no answer";
      return "ok " + escaped(text);
    }
    if (command == L"wait_text") {
      const HWND w = control(arg(1));
      std::wstring text;
      if (!w) return "error no control " + escaped(arg(1));
      if (!wait_for([&] { return text_of(w, text) && text.find(arg(2)) != std::wstring::npos; },
                    std::stoi(arg(3))))
        return "error the text is still " + escaped(text);
      return "ok " + escaped(text);
    }
    if (command == L"state") {
      const HWND w = control(arg(1));
      if (!w) return "error no control " + escaped(arg(1));
      return std::string("ok ") + (IsWindowVisible(w) ? "visible" : "hidden") + " " +
             (IsWindowEnabled(w) ? "enabled" : "disabled") + " " + escaped(class_of(w));
    }
    if (command == L"button") {  // a button's control ID by its text
      struct search {
        const std::wstring* text;
        int id;
      } s{&f[1], 0};
      EnumChildWindows(
          window,
          [](HWND w, LPARAM l) WINAPI -> BOOL {
            auto* s = reinterpret_cast<search*>(l);
            std::wstring text;
            if (class_of(w) == L"Button" && text_of(w, text) && text == *s->text) {
              s->id = GetDlgCtrlID(w);
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&s));
      if (!s.id) return "error no button " + escaped(arg(1));
      return "ok " + std::to_string(s.id);
    }
    if (command == L"click") {
      const HWND w = control(arg(1));
      if (!w) return "error no control " + escaped(arg(1));
      // Posted: a click that opens a dialog returns only when it closes.
      if (!PostMessageW(w, BM_CLICK, 0, 0))
        return "error PostMessage " + std::to_string(GetLastError());
      return "ok";
    }
    if (command == L"key") {  // a key pressed where the window's focus is
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info) || !info.hwndFocus)
        return "error no focus";
      const auto key = static_cast<WPARAM>(std::stoi(arg(1)));
      PostMessageW(info.hwndFocus, WM_KEYDOWN, key, 1);
      PostMessageW(info.hwndFocus, WM_KEYUP, key, 0xC0000001);
      return "ok " + std::to_string(GetDlgCtrlID(info.hwndFocus));
    }
    if (command == L"focus") {  // the control that has the window's focus, 0 for none
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info))
        return "error GetGUIThreadInfo " + std::to_string(GetLastError());
      return "ok " + std::to_string(info.hwndFocus ? GetDlgCtrlID(info.hwndFocus) : 0);
    }
    if (command == L"away" || command == L"back") {
      // The player turns to another program's window, and back: a window of
      // this driver's own takes the foreground, then gives it back.
      if (command == L"away" && !other)
        other = CreateWindowExW(WS_EX_TOOLWINDOW, L"STATIC", L"outro programa",
                                WS_POPUP | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                                nullptr);
      const HWND wanted = command == L"away" ? other : window;
      if (!wanted) return "error no window";
      const bool came = wait_for(
          [&] {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            if (GetForegroundWindow() == wanted) return true;
            SetForegroundWindow(wanted);
            return false;
          },
          5000);
      if (command == L"back" && other) DestroyWindow(std::exchange(other, nullptr));
      return came ? "ok" : "error the foreground did not move";
    }
    if (command == L"clipboard") {
      std::wstring text;
      if (!wait_for([&] { return OpenClipboard(nullptr) != 0; }, 5000))
        return "error the clipboard is held";
      if (const HANDLE data = GetClipboardData(CF_UNICODETEXT))
        if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
          text = units;
          GlobalUnlock(data);
        }
      CloseClipboard();
      return "ok " + escaped(text);
    }
    if (command ==
        L"save") {  // fills the save dialog titled arg(1) with the path arg(2), and saves
      HWND dialog = nullptr;
      if (!wait_for([&] { return (dialog = find(arg(1))) != nullptr; }, std::stoi(arg(3))))
        return "error no dialog titled " + escaped(arg(1));
      // The file name box: cmb13 (a combo box) in the dialogs since Windows
      // 2000, edt1 in older ones.
      HWND name = GetDlgItem(dialog, 0x47C);
      if (!name) name = GetDlgItem(dialog, 0x480);
      if (!name) return "error no file name box";
      std::wstring offered;
      text_of(name, offered);
      SendMessageTimeoutW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg(2).c_str()),
                          SMTO_NORMAL, 5000, nullptr);
      PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
      if (!wait_for([&] { return !IsWindow(dialog); }, 10000)) return "error the dialog stayed";
      return "ok " + escaped(offered);
    }
    if (command == L"answer") {  // times `count` round trips to the window, one every `interval` ms
      const int count = std::stoi(arg(1)), interval = std::stoi(arg(2));
      std::vector<double> times;
      int unanswered = 0;
      for (int i = 0; i < count; ++i) {
        const auto start = clock_type::now();
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result)) ++unanswered;
        times.push_back(ms_since(start));
        Sleep(static_cast<DWORD>(interval));
      }
      std::sort(times.begin(), times.end());
      return "ok " + std::to_string(times.empty() ? 0 : times.back()) + " " +
             std::to_string(times.empty() ? 0 : times[times.size() / 2]) + " " +
             std::to_string(unanswered);
    }
    if (command == L"windows") {  // every visible top-level window: class, title, process ID
      std::wstring listed;
      EnumWindows(
          [](HWND w, LPARAM l) WINAPI -> BOOL {
            if (!IsWindowVisible(w)) return TRUE;
            auto* listed = reinterpret_cast<std::wstring*>(l);
            std::wstring text;
            text_of(w, text);
            DWORD pid = 0;
            GetWindowThreadProcessId(w, &pid);
            *listed += class_of(w) + L"|" + text + L"|" + std::to_wstring(pid) + L"\n";
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&listed));
      return "ok " + escaped(listed);
    }
    if (command == L"wait_exit") {
      if (!process) return "error nothing started";
      if (WaitForSingleObject(process, static_cast<DWORD>(std::stoi(arg(1)))) != WAIT_OBJECT_0)
        return "error still running";
      DWORD code = 0;
      GetExitCodeProcess(process, &code);
      return "ok " + std::to_string(code);
    }
    if (command ==
        L"rect") {  // where the window is on the screen, frame included: x y width height
      RECT r;
      if (!GetWindowRect(window, &r)) return "error no window";
      return "ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
             std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top);
    }
    if (command == L"kill") {
      if (process) TerminateProcess(process, 99);
      return "ok";
    }
    if (command == L"close_when") {
      // For the benchmark: closes the window titled arg(1), once its control
      // arg(2) holds arg(3), as soon as it can tell (it asks every 10 ms).
      HWND found = nullptr, shown = nullptr;
      std::wstring text;
      if (!wait_for([&] { return (found = find(arg(1))) != nullptr; }, std::stoi(arg(4)), 10))
        return "error no window titled " + escaped(arg(1));
      shown = GetDlgItem(found, std::stoi(arg(2)));
      if (!wait_for([&] { return text_of(shown, text) && text.find(arg(3)) != std::wstring::npos; },
                    std::stoi(arg(4)), 10))
        return "error the text is still " + escaped(text);
      PostMessageW(found, WM_CLOSE, 0, 0);
      return "ok";
    }
    if (command == L"close") {  // as the window's close box does
      PostMessageW(window, WM_CLOSE, 0, 0);
      return "ok";
    }
    return "error unknown command " + escaped(command);
  }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  driver d;
  std::string line;
  while (read_line(line)) {
    if (line == "quit") break;
    try {
      answer(d.run(fields_of(line)));
    } catch (...) {
      answer("error bad command");
    }
  }
  if (d.process) CloseHandle(d.process);
  return 0;
}
