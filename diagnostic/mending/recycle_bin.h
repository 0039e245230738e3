#pragma once

#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/move_outcome.h"
#include "diagnostic/mending/repairable.h"

// Moves one entry to the Recycle Bin through the shell, restorably, after
// checking it again. The shell is given the entry's plain path, and only one
// it reads as that entry alone: full, without wildcards, with no name that
// Win32 trims and no last name of a device, within MAX_PATH (the shell's
// limit; beyond it Wine's shell crashes). Just before, the folders from the
// entry's checked folder down to its parent are held open without delete
// sharing, each checked to be the one the report's path leads to; the
// entry is opened at that very path and must be there as the report saw it,
// no link and of its kind, and the guard must let it go; a folder must hold
// no reparse point and no protected entry anywhere inside (listed with
// file ids, following nothing), and is checked once more after its listing.
// The shell is told to warn before anything would be deleted for good
// instead, so that where no one answers the warning, the entry stays. Then
// what stands at its place, the way read again by path and every protected
// entry tell what became of it: only an entry gone from its place through
// the same way, with the shell's report of success, counts as moved; a
// protected entry gone meanwhile comes back in the result, and the repair
// stops there.
move_result move_to_recycle_bin(const repair_item& item, const move_guard& guard);
