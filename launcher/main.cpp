/*
 * Windows entry point; the run's result becomes the process exit code.
 */
#include <windows.h>

#include "launcher/run.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return run_launcher(); }
