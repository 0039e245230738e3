#include "diagnostic/mending/held_way.h"

#include "diagnostic/report/not_found.h"
#include "os/syscalls.h"

namespace {

// Whether a held folder's final path is the one it must have. Wine drops
// the trailing spaces of a folder's own name from its final path ("Jogos "
// reads as "Jogos"), though not from the final paths of what it holds: a
// folder named so is still the one at its path.
bool at_its_final_path(const std::wstring& read, const std::wstring& expected) {
  std::wstring trimmed = expected;
  while (!trimmed.empty() && trimmed.back() == L' ') trimmed.pop_back();
  return same_final_path(read, expected) || same_final_path(read, trimmed);
}

}  // namespace

held_way::~held_way() {
  while (!handles_.empty()) {
    os.CloseHandle(handles_.back());
    handles_.pop_back();
  }
}

std::optional<move_result> held_way::hold(const std::vector<way_step>& way) {
  way_ = way;
  for (const way_step& step : way) {
    // Reading the folder's entries binds other programs to the share mode;
    // a handle that may only read attributes would bind no one.
    const HANDLE folder = os.CreateFileW(
        step.path.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
      const DWORD error = os.GetLastError();
      if (not_found(error)) return move_result{move_outcome::changed};
      return refused(error, move_outcome::unqueried);
    }
    handles_.push_back(folder);
    DWORD error = 0;
    const std::optional<entry_identity> identity = identify_open(folder, error);
    if (!identity) return refused(error, move_outcome::unqueried);
    // Wine opens what a Unix link points to, whose final path is another.
    if ((identity->attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
        !(identity->attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !at_its_final_path(identity->final_path, step.final_path) ||
        (step.identity && !step.identity->same_entry(*identity)))
      return move_result{move_outcome::elsewhere};
    held_.push_back(*identity);
  }
  return std::nullopt;
}

held_way::now held_way::recheck(DWORD& error) const {
  for (std::size_t i = 0; i < held_.size(); ++i) {
    // By what it is: a path that leads to the very folder held, by a link
    // too, still leads where it led.
    const std::optional<entry_identity> identity = identify_at(way_[i].path, error);
    if (!identity) {
      if (not_found(error)) return now::changed;
      error = failure_code(error);
      return now::unreadable;
    }
    if (!identity->same_entry(held_[i])) return now::changed;
  }
  return now::same;
}
