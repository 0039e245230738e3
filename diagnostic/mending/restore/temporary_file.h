#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "diagnostic/mending/restore/download.h"
#include "os/handles.h"
#include "verify/sha256_stream.h"

// The file a download is written to before it takes its place: in the
// installation folder itself, so that placing it is a rename on the same
// volume; named from the release file's digest, never from its name, so
// that neither its long name nor its 8.3 name can match "*.dll" or a name
// the launcher refuses; made new and shared for reading only, so that no
// other program can write or delete it meanwhile. Every byte is hashed as
// it is written. Unless it is placed, it is deleted when it goes, and when
// Ctrl+C or the console's closing ends the program while it is written.
class temporary_file final : public download_sink {
 public:
  temporary_file(const std::wstring& folder, const char* digest);
  ~temporary_file();
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  // Whether it was made; error() tells why not.
  bool made() const { return static_cast<bool>(file_); }
  DWORD error() const override { return error_; }
  bool restart() override;
  bool write(const BYTE* bytes, DWORD count) override;

  std::uint64_t written() const { return written_; }
  // The SHA-256 of every byte written, as 64 lower-case hexadecimal
  // characters; none, with error() set, when it cannot be had.
  std::optional<std::string> digest();
  // Flushes it and renames it to `path`, in its own folder, through the
  // handle that wrote it, never over another entry; false, with error() set
  // (ERROR_ALREADY_EXISTS when the place is taken), when it stays as it is.
  bool place(const std::wstring& path);

 private:
  void discard();

  std::wstring path_;
  file_handle file_;
  std::optional<sha256_stream> hash_;
  DWORD error_ = 0;
  bool placed_ = false;
  bool handler_set_ = false;
  std::uint64_t written_ = 0;
};

// "vornaxel-restore-<digest>.tmp".
std::wstring temporary_name(const char* digest);

// Deletes from `folder` what an earlier run left when it was ended while it
// wrote: only plain files whose names are exactly a temporary file's, that
// lie in the folder whose final path is `folder_final_path` (so never a
// link, which leads elsewhere), and that no other program holds open.
void remove_leftover_temporary_files(const std::wstring& folder,
                                     const std::wstring& folder_final_path);
