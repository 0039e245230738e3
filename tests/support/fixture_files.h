#pragma once

#include <windows.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

// Fixture trees on real files, for the unit and fault tests. These helpers call the platform
// directly, not through the syscall table, so a test's overrides never touch its fixtures.
//
// Paths go to the platform with the "\\?\" prefix: without it Windows strips
// a trailing full stop or space from the last name, and a file named "x."
// could be neither made nor removed.

inline std::wstring verbatim(const std::wstring& path) { return L"\\\\?\\" + path; }

inline void make_folder(const std::wstring& path) {
  if (!::CreateDirectoryW(verbatim(path).c_str(), nullptr))
    throw std::runtime_error("cannot create a fixture folder");
}

inline void write_file(const std::wstring& path, const std::string& bytes = {}) {
  const HANDLE file = ::CreateFileW(verbatim(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a fixture file");
  DWORD written = 0;
  const BOOL ok = bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                               &written, nullptr);
  ::CloseHandle(file);
  if (!ok || written != bytes.size()) throw std::runtime_error("cannot write a fixture file");
}

inline std::string read_file(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(verbatim(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open a fixture file");
  std::string bytes;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got != 0) bytes.append(chunk, got);
  ::CloseHandle(file);
  return bytes;
}

// Removes a file or a folder with everything below it.
inline void remove_tree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(verbatim(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileW(verbatim(path).c_str());
    return;
  }
  WIN32_FIND_DATAW found;
  const HANDLE listing = ::FindFirstFileW(verbatim(path + L"\\*").c_str(), &found);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") remove_tree(path + L'\\' + name);
    } while (::FindNextFileW(listing, &found));
    ::FindClose(listing);
  }
  ::RemoveDirectoryW(verbatim(path).c_str());
}

// The names in a folder as the file system stores them, "." and ".." left out.
inline std::vector<std::wstring> names_in(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  const HANDLE listing = ::FindFirstFileW(verbatim(folder + L"\\*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
  return names;
}

// A fresh folder under the Windows temporary folder, removed with all it
// holds when the test ends.
class temp_folder {
 public:
  temp_folder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
    static unsigned serial = 0;
    // Leftovers of an earlier, killed run only make the next serial be taken.
    for (;;) {
      path_ = std::wstring(temp) + L"vornaxel-unit-" + std::to_wstring(::GetCurrentProcessId()) +
              L'-' + std::to_wstring(++serial);
      if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
      if (::GetLastError() != ERROR_ALREADY_EXISTS)
        throw std::runtime_error("cannot create a temp folder");
    }
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  ~temp_folder() { remove_tree(path_); }

  const std::wstring& path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L'\\' + name; }

 private:
  std::wstring path_;
};

// The Unix folder that the environment variable `name` gives the test, as a
// Wine path without a trailing separator: drive Z: is the Unix root.
inline std::wstring folder_from_environment(const wchar_t* name, const char* missing) {
  const wchar_t* unix_path = ::_wgetenv(name);
  if (unix_path == nullptr || *unix_path == L'\0') throw std::runtime_error(missing);
  std::wstring path = std::wstring(L"Z:") + unix_path;
  for (wchar_t& unit : path)
    if (unit == L'/') unit = L'\\';
  while (path.back() == L'\\') path.pop_back();
  return path;
}

// The release folder the build took its digests from.
inline std::wstring release_dir() {
  return folder_from_environment(L"VORNAXEL_RELEASE_DIR", "VORNAXEL_RELEASE_DIR is not set");
}

// Copies every file of the release into a folder; the result is a complete
// installation, less the launcher itself.
inline void copy_release_into(const std::wstring& folder) {
  const std::wstring release = release_dir();
  WIN32_FIND_DATAW found;
  const HANDLE listing = ::FindFirstFileW((release + L"\\*").c_str(), &found);
  if (listing == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list the release folder");
  int copied = 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring name = found.cFileName;
    if (!::CopyFileW((release + L'\\' + name).c_str(), (folder + L'\\' + name).c_str(), TRUE))
      throw std::runtime_error("cannot copy a release file");
    ++copied;
  } while (::FindNextFileW(listing, &found));
  ::FindClose(listing);
  if (copied == 0) throw std::runtime_error("the release folder is empty");
}
