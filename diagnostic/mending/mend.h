#pragma once

#include <vector>

#include "diagnostic/mending/mending_log.h"
#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/restore/cancellation.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/report/inspection.h"
#include "diagnostic/steps/transfer_progress.h"

// Mends what the player agreed to, after the report `found`: moves the
// entries to the Recycle Bin, then fetches the release files again, telling
// `progress`, when given, how far each download has got, and tells `log` a
// line for each, what became of it. When a checked folder is no longer what
// it was at the report (`at_report`), or cannot be read, nothing is touched
// and it says so. `cancel`, when given, ends the downloads at once from
// another thread, each file not yet placed left as it was. Returns whether
// it went ahead.
bool mend(const inspection& found, const checked_folders& at_report,
          const std::vector<repair_item>& items, const std::vector<restore_item>& restores,
          mending_log& log, transfer_progress* progress, cancellation* cancel = nullptr);
