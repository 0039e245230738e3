#include "diagnostic/mending/mend.h"

#include <optional>

#include "diagnostic/mending/recycle_bin.h"
#include "diagnostic/mending/repair_text.h"
#include "diagnostic/mending/restore/restore.h"
#include "diagnostic/mending/restore/restore_text.h"

namespace {

void restore_each(const inspection& found, const checked_folders& folders, const move_guard& guard,
                  const std::vector<restore_item>& restores, mending_log& log,
                  transfer_progress* progress, cancellation* cancel) {
  log.write(restoring_text(restores));
  release_restore restore(found, folders, guard, progress, cancel);
  const std::optional<restore_result> for_all = restore.prepare(restores);
  for (const restore_item& item : restores)
    log.write(restore_result_line(item, for_all ? *for_all : restore.restore(item)));
}

}  // namespace

bool mend(const inspection& found, const checked_folders& at_report,
          const std::vector<repair_item>& items, const std::vector<restore_item>& restores,
          mending_log& log, transfer_progress* progress, cancellation* cancel) {
  // The report named its entries by their paths below the two folders: if
  // either folder is now another, those paths name other entries.
  const checked_folders now = identify_checked_folders(found);
  if (!same_folders(at_report, now)) {
    log.write(folders_changed_text(at_report.readable() ? now : at_report));
    return false;
  }
  const move_guard guard(found, at_report);
  if (!items.empty()) {
    log.write(moving_text(items.size()));
    for (const repair_item& item : items)
      log.write(move_result_line(item, move_to_recycle_bin(item, guard)));
  }
  if (!restores.empty()) restore_each(found, at_report, guard, restores, log, progress, cancel);
  return true;
}
