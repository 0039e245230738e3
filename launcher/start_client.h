#pragma once

#include <string>

// Starts the chosen client build from install_dir, with install_dir (the
// root, for a bare drive) as its working folder, closes the handles it gets
// back and returns at once.
void start_client(const std::wstring& install_dir, bool use_opengl);
