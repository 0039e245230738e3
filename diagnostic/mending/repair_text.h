#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/move_outcome.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/mending/user_data_scope.h"

// The repair's texts, in Portuguese, after the report; lines end in "\r\n".

// The offer: the entries that would move, the release files that would be
// downloaded again, how to get back what goes to the bin (its lines), and
// the question, "Mover estes 3 itens para a Lixeira?", which the console
// follows with what to type and leaves open for the answer on the same line.
std::wstring repair_offer_text(const std::vector<repair_item>& items,
                               const std::vector<restore_item>& restores);
std::wstring repair_offer_lines(const std::vector<repair_item>& items,
                                const std::vector<restore_item>& restores);
std::wstring repair_question(const std::vector<repair_item>& items,
                             const std::vector<restore_item>& restores);

// After any answer but yes.
std::wstring nothing_moved_text(bool anything_to_download);

// Under "--reparar", when no finding of the report can be repaired; by a
// build that can download release files again, when none can be either.
std::wstring nothing_repairable_text(bool could_download);

// Before the moves, with what to answer should Windows offer to delete an
// entry for good, and one line for each entry, what became of it.
std::wstring moving_text(std::size_t count);
std::wstring move_result_line(const repair_item& item, const move_result& result);
// What became of it, as that line says it after the path.
std::wstring move_outcome_text(const repair_item& item, const move_result& result);

// When a checked folder is no longer what the report saw, or cannot be
// read: nothing moves.
std::wstring folders_changed_text(const checked_folders& now);

// After a move, when a release file, a program or a checked folder is no
// longer what it was: which, and where it may have gone. Nothing moves after it.
std::wstring lost_entry_text(const lost_entry& lost, const repair_item& moving);

// When the user-data folder is one the repair does not mend: the one line
// that says why nothing in it moves.
std::wstring user_data_kept_text(const std::wstring& user_data_dir, const too_wide& why);

// Before the report of the checks run again.
std::wstring recheck_heading();
