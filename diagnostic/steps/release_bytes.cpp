#include "diagnostic/steps/release_bytes.h"

#include <windows.h>

#include <algorithm>

#include "os/syscalls.h"
#include "verify/path_in.h"
#include "verify/protected_files.h"

void release_bytes::measure(const std::wstring& install_dir) {
  files_.clear();
  current_ = 0;
  path_.clear();
  sized_ = false;
  file_bytes_ = 0;
  for (const protected_file& file : protected_files) {
    release_file measured{path_in(install_dir, file.name), std::nullopt};
    WIN32_FILE_ATTRIBUTE_DATA data;
    // A folder in a file's place is never hashed.
    if (os.GetFileAttributesExW(measured.path.c_str(), GetFileExInfoStandard, &data) &&
        !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
      measured.size = std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
    files_.push_back(std::move(measured));
  }
}

void release_bytes::hashed(const std::wstring& path, std::uint32_t bytes) {
  if (path != path_) {
    path_ = path;
    file_bytes_ = 0;
    // The files are hashed in the table's order; a file passed over
    // (missing, a link) has been checked all the same.
    const auto file = std::find_if(files_.begin() + current_, files_.end(),
                                   [&](const release_file& f) { return f.path == path; });
    sized_ = file != files_.end() && file->size;
    if (file != files_.end()) current_ = static_cast<std::size_t>(file - files_.begin());
  }
  file_bytes_ += bytes;
}

void release_bytes::finish() {
  current_ = files_.size();
  sized_ = true;
}

std::optional<unsigned> release_bytes::percent() const {
  if (!sized_) return std::nullopt;
  std::uint64_t total = 0, done = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (!files_[i].size) continue;
    const std::uint64_t size = *files_[i].size;
    total += size;
    // A file that has grown since its size was read counts no more than that size.
    if (i < current_) done += size;
    if (i == current_) done += std::min(file_bytes_, size);
  }
  if (total == 0) return std::nullopt;
  return static_cast<unsigned>(done * 100 / total);
}
