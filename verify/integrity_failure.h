#pragma once

#include "verify/findings.h"

// Returns when the condition holds; otherwise raises the integrity failure,
// a std::runtime_error whose message is "integrity". The message is never
// shown: every failure ends the run with the same warning.
void require(bool condition);

// The launcher's side of the checks: the first finding raises the integrity
// failure, so no check goes past it.
class raise_at_first_finding final : public findings {
 public:
  void report(const finding&) override;
};
inline raise_at_first_finding fail_at_first_finding;
