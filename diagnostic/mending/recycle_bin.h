#pragma once

#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/move_outcome.h"
#include "diagnostic/mending/repairable.h"

// Moves one entry to the Recycle Bin through the shell, restorably, after
// checking it again. The shell is given the entry's plain path, and only one
// it reads as that entry alone: full, without wildcards, with no name that
// Win32 trims, within MAX_PATH (the shell's limit; beyond it Wine's shell
// crashes). Just before, the entry is opened at that very path and must be
// there as the report saw it, no link and of its kind, and the guard must
// let it go; a folder must hold no reparse point anywhere inside (listed
// without following any), and is checked once more after its listing. The
// shell is told to warn before anything would be deleted for good instead,
// so that where no one answers the warning, the entry stays. Then its place
// is checked again: only an entry gone from it, with the shell's report of
// success, counts as moved.
move_result move_to_recycle_bin(const repair_item& item, const move_guard& guard);
