#include "diagnostic/steps/transfer_figures.h"

#include <algorithm>

#include "diagnostic/steps/mebibytes.h"

std::optional<std::uint64_t> transfer_rate(std::uint64_t bytes, std::uint64_t elapsed_ms) {
  if (elapsed_ms < 1000) return std::nullopt;
  return bytes * 1000 / elapsed_ms;
}

std::wstring transfer_figures(const transfer_status& status) {
  const std::uint64_t received = std::min(status.received, status.size);
  std::wstring text = mebibytes(received) + L" de " + mebibytes(status.size) + L" MiB";
  if (status.size > 0) text += L" (" + std::to_wstring(received * 100 / status.size) + L" %)";
  if (status.bytes_per_second) text += L", " + mebibytes(*status.bytes_per_second) + L" MiB/s";
  return text;
}
