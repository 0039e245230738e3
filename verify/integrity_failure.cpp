/*
 * Turns a false condition, or any finding, into an exception that leaves the checks.
 */
#include "verify/integrity_failure.h"

#include <stdexcept>

void require(bool condition) {
  if (!condition) throw std::runtime_error("integrity");
}

void raise_at_first_finding::report(const finding&) { require(false); }
