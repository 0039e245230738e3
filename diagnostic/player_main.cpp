// The image a player double-clicks, of the GUI subsystem, so that no
// console window ever opens for it: the window, unless its output is
// already a file or a pipe or it was started from a console, where it is
// the console's face, support's text tool, as the console image is.
#include <windows.h>

#include "diagnostic/console/run.h"
#include "diagnostic/window/diagnostic_window.h"
#include "diagnostic/window/face.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return console_face_wanted() ? run_diagnostic() : run_window();
}
