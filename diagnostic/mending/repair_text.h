#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/move_outcome.h"
#include "diagnostic/mending/repairable.h"

// The repair's texts, in Portuguese, after the report; lines end in "\r\n".

// The offer: the entries that would move, how to get them back, and the
// question, left open for the answer on the same line.
std::wstring repair_offer_text(const std::vector<repair_item>& items);

// After any answer but yes.
std::wstring nothing_moved_text();

// Under "--reparar", when no finding of the report can be repaired.
std::wstring nothing_repairable_text();

// Before the moves, with what to answer should Windows offer to delete an
// entry for good, and one line for each entry, what became of it.
std::wstring moving_text(std::size_t count);
std::wstring move_result_line(const repair_item& item, const move_result& result);

// When a checked folder is no longer what the report saw, or cannot be
// read: nothing moves.
std::wstring folders_changed_text(const checked_folders& now);

// Before the report of the checks run again.
std::wstring recheck_heading();
