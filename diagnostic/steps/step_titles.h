#pragma once

#include <cstddef>
#include <string>

#include "verify/findings.h"

// The checks as the diagnostic names them, in the report and on the status line.

inline constexpr std::size_t check_step_count = 5;

// "[2/5] Arquivos do cliente".
std::wstring step_heading(check_step step);
