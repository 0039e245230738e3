#pragma once

#include <cstdint>
#include <optional>
#include <string>

// How far a download has got, as the console's status line and the
// window's progress both tell it.
struct transfer_status {
  std::wstring entry;  // where the file goes
  std::uint64_t size = 0, received = 0;
  std::optional<std::uint64_t> bytes_per_second;  // once it has run long enough to tell
  std::optional<std::uint64_t> resumed_from{};    // where it went on from, until its rate shows
  std::optional<std::uint32_t> retry_in{};        // seconds before the next try, while it waits
};

// The rate of `bytes` received over `elapsed_ms`: none over less than a
// second, which says little.
std::optional<std::uint64_t> transfer_rate(std::uint64_t bytes, std::uint64_t elapsed_ms);

// "52,3 de 173,0 MiB (30 %), 48,2 MiB/s"; while it waits before another
// try, or until its rate shows after it went on from what it had, the
// words below in place of the rate.
std::wstring transfer_figures(const transfer_status& status);

// A download that waits before its next try, `seconds` away
// (transfer_progress::waiting): "esperando o servidor do jogo: nova
// tentativa em 8 s", and "tentando de novo" as it begins.
std::wstring retry_wait_text(std::uint32_t seconds);

// A download that goes on from `bytes` it had (transfer_progress::resumed):
// "continuando de 63,7 MiB", or "recomeçando do início" for 0.
std::wstring resumed_text(std::uint64_t bytes);
