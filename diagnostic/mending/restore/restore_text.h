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

// What a face shows while a download waits before its next try, `seconds`
// away (transfer_progress::waiting): "esperando o servidor do jogo: nova
// tentativa em 8 s", and "tentando de novo" as it begins.
std::wstring retry_wait_text(std::uint32_t seconds);

// What a face shows as a download goes on from `bytes` it had
// (transfer_progress::resumed): "continuando de 63,7 MiB", or
// "recomeçando do início" for 0.
std::wstring resumed_text(std::uint64_t bytes);
