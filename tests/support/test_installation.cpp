/*
 * Builds a disposable installation on disk and points a journal's fakes at it. The constructor
 * makes the folders and keeps their paths, feed() hands those to the journal, and the destructor
 * deletes the tree. A run must therefore follow feed() and end before this object is destroyed.
 */
#include "tests/support/test_installation.h"

#include "tests/support/fixture_files.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

void make_entries(const fs::path& base, const std::vector<std::wstring>& entries) {
  fs::create_directories(base);
  for (const std::wstring& entry : entries) {
    const fs::path path = base / entry;
    if (!entry.empty() && entry.back() == L'\\') {
      fs::create_directories(path);
      continue;
    }
    // An ofstream creates no folders, so "logs\old\client-1.log" needs "logs\old" made first.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << "vornaxel test entry\n";
  }
}

}  // namespace

installation_layout permitted_layout() {
  return {{},
          true,
          {L"config.otml", L"logs\\client.log", L"logs\\old\\client-1.log", L"cache\\maps\\a.otbm",
           L"cache\\maps\\b.otbm", L"scripts.lua\\readme.txt", L"empty\\", L"notes"}};
}

test_installation::test_installation(const installation_layout& layout) {
  static unsigned made = 0;
  const fs::path root =
      fs::temp_directory_path() /
      (L"vornaxel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made));
  // Process ids get reused, so an interrupted run may have left files under this name.
  fs::remove_all(root);
  const fs::path install = root / L"Vornaxel RPG";
  const fs::path roaming = root / L"Roaming";
  fs::create_directories(install);
  fs::create_directories(roaming);
  copy_release_into(install.wstring());
  make_entries(install, layout.install_extras);
  // An empty user_data list still yields the folder, because make_entries() creates its base
  // first.
  if (layout.has_user_data)
    make_entries(roaming / L"OTClientV8" / L"VornaxelOficial", layout.user_data);

  root_ = root.wstring();
  install_dir_ = install.wstring();
  roaming_dir_ = roaming.wstring();
}

test_installation::~test_installation() {
  // With an error_code, a file still in use does not throw out of the destructor, which would end
  // the process.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

void test_installation::feed(syscall_journal& journal, const std::wstring& arguments) const {
  // The quotes keep the spaces in the path from splitting it into several arguments.
  journal.fake_command_line(L"\"" + launcher_path() + L"\"" +
                            (arguments.empty() ? L"" : L" " + arguments));
  journal.fake_module_path(launcher_path());
  journal.fake_roaming_folder(roaming_dir_);
  journal.fake_client_start();
  journal.fake_message_box();
}
