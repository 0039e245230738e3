#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "diagnostic/report/inspection.h"

// The report a player reads and sends to support, in Portuguese: a head
// that names the folders checked, the server this build restores from and
// the release's name, a line per finding, grouped by check in the
// launcher's order, each group with what to do, and one verdict line at the
// end. Lines end in "\r\n".
std::wstring report_text(const inspection& result);

// What the report says of one check after its heading: "nenhum problema.",
// "3 problemas", "não verificado." and the like.
std::wstring step_summary(const inspection& result, check_step step);
// What it says of a check that ran and found `count` problems.
std::wstring problems_found(std::size_t count);

// The report's last line, its verdict: "Resultado: o launcher iniciaria o
// cliente." or "Resultado: o launcher recusaria esta instalação (3 problemas).".
std::wstring verdict_line(const inspection& result);

// The system's own text for an error or status code, in the system's
// language, without its closing period; empty when it has none.
std::wstring system_text(DWORD code);

// The head's lines that name the server this build restores from, or say
// that it restores nothing, and the release's name when the build has one.
std::wstring release_lines();
