/*
 * Turns a false condition into an exception that callers can catch.
 */
#include "launcher/require.h"

#include <stdexcept>

void require(bool condition) {
  if (!condition) throw std::runtime_error("integrity");
}
