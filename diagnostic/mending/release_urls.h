#pragma once

#include <array>

// The address the operator publishes each protected file at, in the order of
// protected_files (verify/protected_files.h): the build's VORNAXEL_RELEASE_URL
// expanded for the file's digest or name (cmake/release_url.cmake). Empty
// strings when the build has no URL: then nothing is restored.
extern const std::array<const wchar_t*, 9> release_file_urls;
