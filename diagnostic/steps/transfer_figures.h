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
};

// The rate of `bytes` received over `elapsed_ms`: none over less than a
// second, which says little.
std::optional<std::uint64_t> transfer_rate(std::uint64_t bytes, std::uint64_t elapsed_ms);

// "52,3 de 173,0 MiB (30 %), 48,2 MiB/s".
std::wstring transfer_figures(const transfer_status& status);
