#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How much of the release's bytes the digests have read, as the checks of
// the release files go: what the console's status line and the window's
// progress bar both show. The release files' sizes are read once, as the
// check begins, so that a file that grows while it is hashed does not push
// the figure back.
class release_bytes {
 public:
  // Reads the sizes of the protected files in `install_dir`, in the order
  // they are checked, and starts from none of them read.
  void measure(const std::wstring& install_dir);
  // The digest of `path` has read `bytes` more bytes of it.
  void hashed(const std::wstring& path, std::uint32_t bytes);
  // Every file has been checked: the release is read to its end.
  void finish();
  // The share read, in percent; none for a file of unknown size, since
  // better no figure than a wrong one.
  std::optional<unsigned> percent() const;

 private:
  struct release_file {
    std::wstring path;
    std::optional<std::uint64_t> size;  // none when it could not be read
  };

  std::vector<release_file> files_;
  // Those before current_ have been checked, and current_ is the one being
  // hashed (the number of files once the hashing is over).
  std::size_t current_ = 0;
  std::wstring path_;   // the file being hashed
  bool sized_ = false;  // it is one of them, of a known size
  std::uint64_t file_bytes_ = 0;
};
