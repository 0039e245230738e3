#pragma once

#include <cstddef>
#include <string>

#include "diagnostic/window/window_work.h"

// What the window writes of the work as it runs, in the words of the
// report and of the console's status line.

// A check's line while the checks run: "[2/5] Arquivos do cliente:
// verificando…", "aguardando" before it, the report's summary of its count
// once it is over.
std::wstring step_line(const work_view& view, std::size_t step);

// The line under the bar: how far the checks have got and the entry being
// read ("47 % - C:\Jogos\Vornaxel RPG\data.zip", "1234 entradas - ..."), or
// a download's figures ("Baixando: 52,3 de 173,0 MiB (30 %), 48,2 MiB/s -
// ..."), as the status line says them.
std::wstring progress_line(const work_view& view);

// Where the bar stands, in percent: the release's bytes while they are
// hashed, a download's bytes while it runs.
unsigned bar_position(const work_view& view);
