#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "verify/findings.h"

// A sink that keeps every finding as a line "<problem> <entry>" and lets the
// check go on, as the diagnostic does, and each event of the walk as a line
// of `events`; the lines read well in a failed comparison.
class finding_log final : public findings {
 public:
  void report(const finding& found) override {
    const std::wstring entry = entry_path(found);
    lines.push_back(std::wstring(name_of(found.what)) + (entry.empty() ? L"" : L" " + entry));
  }
  void walking(const std::wstring& user_data_dir, bool exists) override {
    events.push_back(L"walking " + user_data_dir + (exists ? L"" : L" (absent)"));
  }
  void listed(const std::wstring& folder, std::uint32_t entries) override {
    events.push_back(L"listed " + folder + L" " + std::to_wstring(entries));
  }
  void hashed(const std::wstring& path, std::uint32_t bytes) override {
    hashed_bytes.push_back({path, bytes});
  }

  static const wchar_t* name_of(problem what) {
    switch (what) {
      case problem::no_module_path: return L"no_module_path";
      case problem::no_user_data_folder: return L"no_user_data_folder";
      case problem::missing: return L"missing";
      case problem::reparse_point: return L"reparse_point";
      case problem::folder_in_place: return L"folder_in_place";
      case problem::unreadable: return L"unreadable";
      case problem::digest_differs: return L"digest_differs";
      case problem::loose_entry: return L"loose_entry";
      case problem::foreign_dll: return L"foreign_dll";
      case problem::forbidden_file_type: return L"forbidden_file_type";
      case problem::too_many_entries: return L"too_many_entries";
    }
    return L"?";
  }

  std::vector<std::wstring> lines;
  std::vector<std::wstring> events;
  std::vector<std::pair<std::wstring, std::uint32_t>> hashed_bytes;
};
