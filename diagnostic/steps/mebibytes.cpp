#include "diagnostic/steps/mebibytes.h"

std::wstring mebibytes(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + 512 * 1024) / (1024 * 1024);
  return std::to_wstring(tenths / 10) + L"," + std::to_wstring(tenths % 10);
}
