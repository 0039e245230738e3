#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/move_outcome.h"
#include "diagnostic/mending/restore/cancellation.h"
#include "diagnostic/mending/restore/download.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/steps/transfer_progress.h"
#include "os/network_handles.h"

// What became of one release file the restore was to fetch again.
enum class restore_outcome {
  restored,  // downloaded, found to be the release's, and in its place
  // Left as it was:
  not_enough_space,  // the drive lacks room for every file to fetch
  no_session,        // the network could not be used at all
  changed,           // its place is not as the report saw it
  hidden_link,       // a link that Wine shows no call stands in its (empty) place
  being_downloaded,  // another program (a second diagnostic) downloads it there now
  name_blocked,      // every temporary name is taken by something else: see `entry`
  unwritable,        // the temporary file could not be made or written
  download_failed,   // see `download`
  wrong_content,     // the bytes that arrived are not the release's
  old_entry_kept,    // what stood in its place could not go to the Recycle Bin: see `move`
  place_taken,       // something took the place meanwhile; the download was discarded
  not_placed,        // the rename failed otherwise, or the place does not hold what was written
  cancelled,         // the restore was cancelled before it was placed
};

struct restore_result {
  restore_outcome outcome;
  DWORD code = 0;                   // the system's error, where there is one
  std::uint64_t missing_bytes = 0;  // not_enough_space, or unwritable for a full disk
  download_result download{download_outcome::complete};
  move_result move{move_outcome::moved};
  bool old_entry_in_bin = false;  // what stood in the place is now in the Recycle Bin
  std::wstring entry{};           // name_blocked: the temporary name's path
};

// Fetches release files again from the operator's server and puts them in
// place, one after the other. A file is placed only when exactly its size
// arrived and its SHA-256 is the release's, and the bytes placed are the
// bytes hashed: they never leave the temporary file that hashed them. What
// stood in its place goes to the Recycle Bin first, through the repair's
// own move; when it cannot, the download is discarded and it stays. After
// the rename the place must hold the very file written, or nothing claims
// it was placed. `cancel`, when given, ends it at once from another thread:
// the file being fetched and every one after it stay as they were.
class release_restore {
 public:
  release_restore(const inspection& found, const checked_folders& folders, const move_guard& guard,
                  transfer_progress* progress, cancellation* cancel = nullptr);

  // Before the first file of `items`: removes what earlier runs left of
  // other files, checks that the drive has room for what is still to
  // come, and opens the network. A result that holds for every file when
  // one of them fails.
  std::optional<restore_result> prepare(const std::vector<restore_item>& items);
  restore_result restore(const restore_item& item);

 private:
  restore_result fetch_and_place(const restore_item& item);

  const inspection& found_;
  const checked_folders& folders_;
  const move_guard& guard_;
  transfer_progress* const progress_;
  cancellation own_cancel_;
  cancellation& cancel_;
  internet_handle session_;
};
