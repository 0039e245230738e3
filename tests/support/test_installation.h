#pragma once

#include <string>
#include <vector>

#include "tests/support/syscall_journal.h"

// A throw-away installation for whole runs in-process, in a fresh folder
// under the temp folder, removed again on destruction:
//  - "<root>\Vornaxel RPG\": a copy of every file of the release folder that
//    VORNAXEL_RELEASE_DIR names (a Unix path, reached through drive Z:),
//    plus install_extras;
//  - "<root>\Roaming\": the roaming folder, whose client user-data folder
//    "OTClientV8\VornaxelOficial" holds user_data (absent when has_user_data
//    is false).
// Entries are relative paths with backslashes; one that ends in a backslash
// is a folder, any other a small file. Parent folders are made as needed.
struct installation_layout {
  std::vector<std::wstring> install_extras;
  bool has_user_data = true;
  std::vector<std::wstring> user_data;
};

// Permitted user data: files at several depths, a folder named like a
// forbidden extension, an empty folder.
installation_layout permitted_layout();

class test_installation {
 public:
  explicit test_installation(const installation_layout& layout = permitted_layout());
  ~test_installation();
  test_installation(const test_installation&) = delete;
  test_installation& operator=(const test_installation&) = delete;

  const std::wstring& install_dir() const { return install_dir_; }
  const std::wstring& roaming_dir() const { return roaming_dir_; }
  std::wstring user_data_dir() const { return roaming_dir_ + L"\\OTClientV8\\VornaxelOficial"; }
  std::wstring launcher_path() const { return install_dir_ + L"\\Vornaxel RPG.exe"; }

  // Gives a journaled run this installation as its own: the launcher's
  // module path, the roaming folder and the command line (the launcher's
  // quoted path, then `arguments`); fakes the client start and the box.
  void feed(syscall_journal& journal, const std::wstring& arguments) const;

 private:
  std::wstring root_;
  std::wstring install_dir_;
  std::wstring roaming_dir_;
};
