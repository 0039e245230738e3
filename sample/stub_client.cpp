// A stand-in for one build of the game client. When VORNAXEL_STUB_LOG names
// a file, it appends to it how it was started; then it lingers a moment, as a
// real client would still be running, and records its end.
#include <windows.h>

#include <string>

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t value[32768];
  const DWORD length = GetEnvironmentVariableW(name, value, 32768);
  return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

void append_line(const std::wstring& log, const std::wstring& line) {
  const std::wstring text = line + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), utf8.data(), size, nullptr, nullptr);
  const HANDLE file = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, utf8.data(), DWORD(utf8.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const std::wstring log = environment(L"VORNAXEL_STUB_LOG");
  if (!log.empty()) {
    wchar_t program[32768];
    const DWORD program_length = GetModuleFileNameW(nullptr, program, 32768);
    wchar_t folder[32768];
    const DWORD folder_length = GetCurrentDirectoryW(32768, folder);
    append_line(log, L"started " + std::to_wstring(GetCurrentProcessId()));
    append_line(log, L"build=" CLIENT_BUILD);
    append_line(log, L"program=" + std::wstring(program, program_length));
    append_line(log, L"command_line=" + std::wstring(GetCommandLineW()));
    append_line(log, L"working_dir=" + std::wstring(folder, folder_length));
  }
  const std::wstring linger = environment(L"VORNAXEL_STUB_LINGER_MS");
  Sleep(linger.empty() ? 1500 : DWORD(std::wcstoul(linger.c_str(), nullptr, 10)));
  if (!log.empty()) append_line(log, L"ended " + std::to_wstring(GetCurrentProcessId()));
  return 0;
}
