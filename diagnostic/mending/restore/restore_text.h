#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/mending/restore/restore.h"

// The restore's texts, in Portuguese; lines end in "\r\n".

// The part of the repair's offer that lists the files to download, their
// sizes and the total.
std::wstring restore_offer_text(const std::vector<restore_item>& items);

// Before the downloads.
std::wstring restoring_text(const std::vector<restore_item>& items);

// One line for each file: restored, or left as it was and why, in words
// the player can act on.
std::wstring restore_result_line(const restore_item& item, const restore_result& result);
