#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

// What an entry is, whatever path names it: Windows gives every spelling of
// one file or folder (a linked folder above it, a drive mapped onto its
// folder, an 8.3 name, a name with a trailing dot) the same volume serial
// and file index, and the same final path, the one with every link on the
// way resolved.
struct entry_identity {
  DWORD volume_serial = 0;
  std::uint64_t file_index = 0;
  DWORD attributes = 0;
  std::wstring final_path;  // as "\\?\E:\..." or "\\?\UNC\server\share\..."

  bool same_entry(const entry_identity& other) const {
    return volume_serial == other.volume_serial && file_index == other.file_index;
  }
};

// Reads what the entry at `path` is, opening the entry itself, a link too,
// never what a link at its end points to. None, with the system's error in
// `error`, when it cannot be opened or read.
std::optional<entry_identity> identify(const std::wstring& path, DWORD& error);

// The same without the final path, which is left empty: what the entry at
// `path` is by its volume and index alone.
std::optional<entry_identity> identify_at(const std::wstring& path, DWORD& error);

// The same as identify() for an entry already open, through `entry`.
std::optional<entry_identity> identify_open(HANDLE entry, DWORD& error);

// Whether two final paths name the same place, by the rule the system
// compares names with, as far as the checks' `lower` reaches.
bool same_final_path(const std::wstring& a, const std::wstring& b);

// Whether the final path `inner` lies inside the folder whose final path is `outer`.
bool final_path_within(const std::wstring& inner, const std::wstring& outer);
