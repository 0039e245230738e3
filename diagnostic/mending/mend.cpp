#include "diagnostic/mending/mend.h"

#include <algorithm>
#include <optional>

#include "diagnostic/mending/recycle_bin.h"
#include "diagnostic/mending/repair_text.h"
#include "diagnostic/mending/restore/restore.h"
#include "diagnostic/mending/restore/restore_text.h"
#include "diagnostic/mending/user_data_scope.h"
#include "verify/protected_files.h"

namespace {

// The entries that may move: none from a user-data folder the repair does
// not mend, which one line tells of.
std::vector<const repair_item*> to_move(const inspection& found, const checked_folders& at_report,
                                        const std::vector<repair_item>& items, mending_log& log) {
  const bool any_in_user_data = std::any_of(
      items.begin(), items.end(), [](const repair_item& item) { return item.in_user_data; });
  const std::optional<too_wide> wide =
      any_in_user_data ? too_wide_user_data(at_report) : std::nullopt;
  if (wide) log.write(user_data_kept_text(found.user_data_dir, *wide));
  std::vector<const repair_item*> moving;
  for (const repair_item& item : items)
    if (!item.in_user_data || !wide) moving.push_back(&item);
  return moving;
}

// Whether the moves went on to their end: after a move that a protected
// entry did not survive, nothing more moves.
bool move_each(const std::vector<const repair_item*>& moving, const move_guard& guard,
               mending_log& log) {
  if (moving.empty()) return true;
  log.write(moving_text(moving.size()));
  for (const repair_item* item : moving) {
    const move_result result = move_to_recycle_bin(*item, guard);
    log.write(move_result_line(*item, result));
    if (result.lost) {
      log.write(lost_entry_text(*result.lost, *item));
      return false;
    }
  }
  return true;
}

void restore_each(const inspection& found, const checked_folders& folders, move_guard& guard,
                  const std::vector<restore_item>& restores, mending_log& log,
                  transfer_progress* progress, cancellation* cancel) {
  log.write(restoring_text(restores));
  release_restore restore(found, folders, guard, progress, cancel);
  const std::optional<restore_result> for_all = restore.prepare(restores);
  for (const restore_item& item : restores) {
    const restore_result result = for_all ? *for_all : restore.restore(item);
    log.write(restore_result_line(item, result));
    if (result.move.lost) {
      const repair_item old{item.path, item.old == restore_item::place::folder, false};
      log.write(lost_entry_text(*result.move.lost, old));
      return;
    }
    // The file placed is the one protected from now on.
    if (result.outcome == restore_outcome::restored) guard.renew(protected_files[item.file].name);
  }
}

}  // namespace

bool mend(const inspection& found, const checked_folders& at_report,
          const std::vector<repair_item>& items, const std::vector<restore_item>& restores,
          mending_log& log, transfer_progress* progress, cancellation* cancel) {
  // The report named its entries by their paths below the two folders: if
  // either folder, or one on the way to it, is now another, those paths
  // name other entries.
  const checked_folders now = identify_checked_folders(found);
  if (!same_folders(at_report, now)) {
    log.write(folders_changed_text(at_report.readable() ? now : at_report));
    return false;
  }
  move_guard guard(found, at_report);
  if (!move_each(to_move(found, at_report, items, log), guard, log)) return true;
  if (!restores.empty()) restore_each(found, at_report, guard, restores, log, progress, cancel);
  return true;
}
