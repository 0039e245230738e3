#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostic/steps/transfer_figures.h"
#include "verify/findings.h"

// What the status line tells about the checks as they run.
struct check_status {
  check_step step = check_step::install_folder;
  std::wstring entry;               // the file being hashed, or the folder the walk listed last
  std::optional<unsigned> percent;  // of the release's bytes, while it is hashed
  std::optional<std::uint32_t> entries;  // seen so far by the walk of the user data
};

// The status line for a console `columns` cells wide: the check as the
// report names it, how far it has got, and the entry, as in
// "[2/5] Arquivos do cliente: 47 % - C:\Jogos\Vornaxel RPG\data.zip". It
// takes at most columns - 1 cells, since a line that fills its row wraps on
// some consoles and could no longer be rewritten in place; the entry's path
// loses its middle first.
std::wstring status_text(const check_status& status, unsigned columns);

// The status line of a download, fitted as status_text fits its line:
// "Baixando: 52,3 de 173,0 MiB (30 %), 48,2 MiB/s - C:\Jogos\Vornaxel RPG\data.zip",
// with the restore's own words for a wait or a resume in place of the rate.
std::wstring transfer_text(const transfer_status& status, unsigned columns);

// The cells that text takes on a console, counting two for every character
// from the first block of wide letters on: a line that holds East Asian
// letters comes out a little short rather than too long.
std::size_t console_cells(std::wstring_view text);
