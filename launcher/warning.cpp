/*
 * Shows the fixed warning through the call table, ignoring the box's result.
 */
#include "launcher/warning.h"

#include "os/syscalls.h"

void show_warning() noexcept {
  os.MessageBoxW(nullptr, warning_text, warning_caption, MB_OK | MB_ICONWARNING);
}
