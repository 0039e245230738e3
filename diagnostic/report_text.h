#pragma once

#include <string>

#include "diagnostic/inspection.h"

// The report a player reads and sends to support, in Portuguese: a line per
// finding, grouped by check in the launcher's order, each group with what
// to do, and one verdict line at the end. Lines end in "\r\n".
std::wstring report_text(const inspection& result);

// A check as the report and the status line name it: "[2/5] Arquivos do cliente".
std::wstring step_heading(check_step step);

// The short usage text, after the line that says what was wrong.
std::wstring usage_text(const std::wstring& error);
