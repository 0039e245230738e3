#include "diagnostic/steps/mebibytes.h"

namespace {

constexpr std::uint64_t kibibyte = 1024, mebibyte = 1024 * 1024;

std::wstring tenths(std::uint64_t bytes, std::uint64_t unit) {
  const std::uint64_t count = (bytes * 10 + unit / 2) / unit;
  return std::to_wstring(count / 10) + L"," + std::to_wstring(count % 10);
}

// The unit a size is written in: MiB, unless it would read "0,0 MiB", as
// a file of 102 bytes would. An empty one is written as the large ones are.
enum class unit { bytes, kibibytes, mebibytes };
unit unit_of(std::uint64_t bytes) {
  if (bytes == 0 || (bytes * 10 + mebibyte / 2) / mebibyte > 0) return unit::mebibytes;
  return bytes >= kibibyte ? unit::kibibytes : unit::bytes;
}

std::wstring number_in(std::uint64_t bytes, unit in) {
  switch (in) {
    case unit::bytes: return std::to_wstring(bytes);
    case unit::kibibytes: return tenths(bytes, kibibyte);
    case unit::mebibytes: break;
  }
  return tenths(bytes, mebibyte);
}

const wchar_t* name_of(unit in) {
  switch (in) {
    case unit::bytes: return L" bytes";
    case unit::kibibytes: return L" KiB";
    case unit::mebibytes: break;
  }
  return L" MiB";
}

}  // namespace

std::wstring mebibytes(std::uint64_t bytes) { return tenths(bytes, mebibyte); }

std::wstring size_text(std::uint64_t bytes) {
  const unit in = unit_of(bytes);
  return number_in(bytes, in) + name_of(in);
}

std::wstring part_of_size_text(std::uint64_t part, std::uint64_t whole) {
  const unit in = unit_of(whole);
  return number_in(part, in) + L" de " + number_in(whole, in) + name_of(in);
}
