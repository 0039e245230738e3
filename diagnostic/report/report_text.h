#pragma once

#include <string>

#include "diagnostic/report/inspection.h"

// The report a player reads and sends to support, in Portuguese: a head
// that names the folders checked, the server this build restores from and
// the release's name, a line per finding, grouped by check in the
// launcher's order, each group with what to do, and one verdict line at the
// end. Lines end in "\r\n".
std::wstring report_text(const inspection& result);

// The head's lines that name the server this build restores from, or say
// that it restores nothing, and the release's name when the build has one.
std::wstring release_lines();
