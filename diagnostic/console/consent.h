#pragma once

#include <vector>

#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/restore/restorable.h"

// Offers to move the entries to the Recycle Bin and to download the
// release files again, with one question for both, and reads the answer
// from the console: only "S" or "s", spaces aside, is yes; Enter alone, "n" or
// anything else, or no answer at all, is no. For a program alone on its
// console (see alone_on_console).
bool player_agrees(const std::vector<repair_item>& items,
                   const std::vector<restore_item>& restores);
