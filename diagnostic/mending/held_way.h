#pragma once

#include <windows.h>

#include <optional>
#include <vector>

#include "diagnostic/mending/entry_identity.h"
#include "diagnostic/mending/move_guard.h"
#include "diagnostic/mending/move_outcome.h"

// The folders from an entry's checked folder down to its parent, held open
// while the entry moves, without delete sharing: until the shell is done no
// Windows program can rename, replace or delete any of them, so the path
// the shell is given leads where it led when the entry was checked. A Unix
// process under Wine is bound by no share mode; there the way is read again
// by path after the move. Released once each, the innermost first.
class held_way {
 public:
  held_way() = default;
  held_way(const held_way&) = delete;
  held_way& operator=(const held_way&) = delete;
  ~held_way();

  // Opens each folder of `way` in turn, and checks that it is the one the
  // move must find there: no link, at the final path it must have, and
  // the checked folder the report saw. Why the entry stays, if it does.
  std::optional<move_result> hold(const std::vector<way_step>& way);

  enum class now { same, changed, unreadable };
  // Whether each folder's path still leads to the folder held; `error` tells
  // why one could not be read.
  now recheck(DWORD& error) const;

 private:
  std::vector<HANDLE> handles_;
  std::vector<way_step> way_;
  std::vector<entry_identity> held_;
};
