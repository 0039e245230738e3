#include <gtest/gtest.h>

#include "verify/lower.h"

TEST(Lower, MapsOnlyAsciiCapitals) {
  EXPECT_EQ(lower(L"LibEGL.DLL"), L"libegl.dll");
  EXPECT_EQ(lower(L""), L"");
  // Non-ASCII capitals stay as they are: the runtime's start-up locale maps A to Z only.
  EXPECT_EQ(lower(L"\u00C9\u0130\u0410Z"), L"\u00C9\u0130\u0410z");
  EXPECT_EQ(lower(L"@[`{"), L"@[`{");
}
