/*
 * Lower-cases its own copy of the text, leaving the caller's string unchanged.
 */
#include "verify/lower.h"

#include <cwctype>

std::wstring lower(std::wstring text) {
  for (wchar_t& unit : text) unit = static_cast<wchar_t>(std::towlower(unit));
  return text;
}
