#pragma once

#include <string>

#include "diagnostic/report/inspection.h"

// The report a player reads and sends to support, in Portuguese: a line per
// finding, grouped by check in the launcher's order, each group with what
// to do, and one verdict line at the end. Lines end in "\r\n".
std::wstring report_text(const inspection& result);
