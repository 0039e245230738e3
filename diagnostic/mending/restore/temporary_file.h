#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostic/mending/restore/download.h"
#include "os/handles.h"
#include "verify/sha256_stream.h"

// The file a download is written to before it takes its place: in the
// installation folder itself, so that placing it is a rename on the same
// volume; named from the release file's digest, never from its name, so
// that neither its long name nor its 8.3 name can match "*.dll" or a name
// the launcher refuses; shared for reading only, so that no other program
// can write or delete it meanwhile. Every byte is hashed as it is written.
// Unless it is placed, it is deleted when it goes, and when Ctrl+C or the
// console's closing ends the program while it is written.
//
// Its name is the first of its family ("vornaxel-restore-<digest>.tmp",
// then "...-2.tmp" to "...-8.tmp") that it can take: where nothing stands,
// or where a run that was killed left a part of this very file, which it
// then goes on from. Whatever else stands at a name (a link, a folder, a
// read-only file, a file another program holds) is left alone, never
// followed, emptied or deleted, and the next name is tried.
class temporary_file final : public download_sink {
 public:
  // `folder_final_path` is the folder's final path, as the checks read it;
  // `size` the release file's.
  temporary_file(const std::wstring& folder, const std::wstring& folder_final_path,
                 const char* digest, std::uint64_t size);
  ~temporary_file();
  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  // Whether a name was taken; error() tells why not, and blocked() whether
  // every name of the family was held by something else.
  bool made() const { return static_cast<bool>(file_); }
  bool blocked() const { return blocked_; }
  const std::wstring& path() const { return path_; }
  DWORD error() const override { return error_; }

  std::uint64_t written() const override { return written_; }
  bool restart() override;
  bool write(const BYTE* bytes, DWORD count) override;

  // The SHA-256 of every byte written, as 64 lower-case hexadecimal
  // characters; none, with error() set, when it cannot be had.
  std::optional<std::string> digest();

  enum class placing {
    placed,    // it is at `path`: the very file written, opened there again to see
    refused,   // it stays as it is, error() telling why (ERROR_ALREADY_EXISTS: the place is taken)
    unproven,  // renamed, but what is at `path` now is not the file it wrote (error() 0),
               // or cannot be read
  };
  // Flushes it and renames it to `path`, in its own folder, through the
  // handle that wrote it, never over another entry.
  placing place(const std::wstring& path);

 private:
  bool take(const std::wstring& folder_final_path, const std::wstring& name, std::uint64_t size);
  bool go_on_from_leftover(std::uint64_t size);
  bool start_hash();
  void discard();

  std::wstring folder_;
  std::wstring path_;
  file_handle file_;
  std::optional<sha256_stream> hash_;
  DWORD error_ = 0;
  bool blocked_ = false;
  bool placed_ = false;
  bool handler_set_ = false;
  std::uint64_t written_ = 0;
};

// The nth name (from 1) of the family of the release file whose digest is
// `digest`: "vornaxel-restore-<digest>.tmp", "vornaxel-restore-<digest>-2.tmp"...
std::wstring temporary_name(const char* digest, int number = 1);
inline constexpr int temporary_names = 8;

// The bytes that a killed run left of the file `digest` at the first name
// of its family that a download may go on from, at most `size`.
std::uint64_t leftover_bytes(const std::wstring& folder, const char* digest, std::uint64_t size);

// Deletes from `folder` what earlier runs left when they were ended while
// they wrote, of the release files whose digests `removable` says: only
// plain files whose names are exactly a temporary file's, that lie in the
// folder whose final path is `folder_final_path` (so never a link, which
// leads elsewhere), and that no other program holds open.
void remove_leftover_temporary_files(const std::wstring& folder,
                                     const std::wstring& folder_final_path,
                                     const std::function<bool(std::string_view digest)>& removable);
