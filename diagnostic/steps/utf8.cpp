/*
 * Converts in two calls, one to measure and one to fill.
 */
#include "diagnostic/steps/utf8.h"

#include <windows.h>

#include "os/syscalls.h"

std::string utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  // The length is passed explicitly, so the size counts no terminating null and nulls inside the
  // text do not cut it short.
  const int size = os.WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                          nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  os.WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                         nullptr, nullptr);
  return bytes;
}
