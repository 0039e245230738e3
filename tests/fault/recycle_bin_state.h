#pragma once

// What Wine's Recycle Bin holds, and the diagnostic's output, for the fault
// loops of the repair and the restore: they run the real shell, whose bin
// is the desktop trash in XDG_DATA_HOME, a folder CTest gives them.

#include <windows.h>

#include <map>
#include <stdexcept>
#include <string>

#include "os/syscalls.h"
#include "tests/support/fixture_files.h"

// The desktop trash that Wine's Recycle Bin is: XDG_DATA_HOME, a Unix path
// CTest gives this test, reached through drive Z:.
inline std::wstring trash_dir() {
  return folder_from_environment(L"XDG_DATA_HOME",
                                 "XDG_DATA_HOME is not set: the repair would use the real trash") +
         L"\\Trash";
}

// Empties the trash, keeping its folders: Wine's shell makes them once in a
// process, and moves nothing once they are gone.
inline void empty_trash() {
  for (const wchar_t* part : {L"\\files", L"\\info"}) {
    const std::wstring folder = trash_dir() + part;
    for (const std::wstring& name : names_in(folder)) remove_tree(folder + L'\\' + name);
  }
}

// The Unix path under which Wine's trash records where an entry was.
inline std::string unix_path_of(const std::wstring& path) {
  using to_unix = char*(CDECL*)(LPCWSTR);
  static const auto convert = reinterpret_cast<to_unix>(reinterpret_cast<void (*)()>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
  if (!convert) throw std::runtime_error("not under Wine");
  char* unix_name = convert(path.c_str());
  if (!unix_name) throw std::runtime_error("no Unix path");
  std::string text = unix_name;
  ::HeapFree(::GetProcessHeap(), 0, unix_name);
  return text;
}

inline std::string percent_decoded(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      bytes += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// What the trash holds: the original Unix path of each item (its
// .trashinfo's Path=) -> the item in Trash\files.
inline std::multimap<std::string, std::wstring> trashed_items() {
  std::multimap<std::string, std::wstring> items;
  const std::wstring trash = trash_dir();
  for (const std::wstring& info : names_in(trash + L"\\info")) {
    const std::wstring suffix = L".trashinfo";
    if (info.size() <= suffix.size() ||
        info.compare(info.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string text = read_file(trash + L"\\info\\" + info);
    const auto at = text.find("\nPath=");
    if (at == std::string::npos) continue;
    const auto end = text.find('\n', at + 1);
    items.emplace(percent_decoded(text.substr(at + 6, end - at - 6)),
                  trash + L"\\files\\" + info.substr(0, info.size() - suffix.size()));
  }
  return items;
}

// An entry's whole contents: relative path -> bytes ("\\" at the end of a folder's).
using tree = std::map<std::wstring, std::string>;
inline void read_tree(const std::wstring& path, const std::wstring& relative, tree& into) {
  const DWORD attributes = ::GetFileAttributesW(verbatim(path).c_str());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    into[relative] = read_file(path);
    return;
  }
  into[relative + L"\\"];
  for (const std::wstring& name : names_in(path))
    read_tree(path + L'\\' + name, relative + L'\\' + name, into);
}
inline tree tree_of(const std::wstring& path) {
  tree contents;
  read_tree(path, L"", contents);
  return contents;
}
inline bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(verbatim(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The repair's output, kept from the test log: standard output is a file
// the test holds in memory.
inline const HANDLE report_file = reinterpret_cast<HANDLE>(0x5300);
inline std::string written;
inline HANDLE WINAPI std_handle(DWORD) { return report_file; }
inline BOOL WINAPI console_mode(HANDLE, LPDWORD) { return FALSE; }
inline BOOL WINAPI write_report(HANDLE handle, LPCVOID bytes, DWORD length, LPDWORD done,
                                LPOVERLAPPED overlapped) {
  if (handle != report_file) return real_os.WriteFile(handle, bytes, length, done, overlapped);
  written.append(static_cast<const char*>(bytes), length);
  *done = length;
  return TRUE;
}
