/*
 * Turns a download's raw counts into the Portuguese text shown while it runs.
 */
#include "diagnostic/steps/transfer_figures.h"

#include <algorithm>

#include "diagnostic/steps/mebibytes.h"

std::optional<std::uint64_t> transfer_rate(std::uint64_t bytes, std::uint64_t elapsed_ms) {
  if (elapsed_ms < 1000) return std::nullopt;
  // Multiplied before dividing, to lose less to rounding: 1,500 bytes in 2,000 ms give 750 a
  // second.
  return bytes * 1000 / elapsed_ms;
}

std::wstring transfer_figures(const transfer_status& status) {
  // Capped so that the share cannot pass 100 % when more than the stated size has arrived.
  const std::uint64_t received = std::min(status.received, status.size);
  std::wstring text = part_of_size_text(received, status.size);
  if (status.size > 0) text += L" (" + std::to_wstring(received * 100 / status.size) + L" %)";
  // A wait outranks the rate, and the rate the resumption; an optional holding 0 still counts as
  // set.
  if (status.retry_in)
    text += L", " + retry_wait_text(*status.retry_in);
  else if (status.bytes_per_second)
    text += L", " + mebibytes(*status.bytes_per_second) + L" MiB/s";
  else if (status.resumed_from)
    text += L", " + resumed_text(*status.resumed_from);
  return text;
}

std::wstring retry_wait_text(std::uint32_t seconds) {
  if (seconds == 0) return L"tentando de novo";
  return L"esperando o servidor do jogo: nova tentativa em " + std::to_wstring(seconds) + L" s";
}

std::wstring resumed_text(std::uint64_t bytes) {
  if (bytes == 0) return L"recomeçando do início";
  return L"continuando de " + size_text(bytes);
}
