#pragma once

// The window's face of the program, the player's: the checks with their
// progress, the verdict and the report, the report copied or saved, the
// repair confirmed and watched, the launcher started. The work runs on a
// thread of its own; the window's thread only shows it. Returns the exit
// code of the console's face for the same run: 0 when the launcher would
// start the client, 1 when it would refuse, 2 after bad arguments.
int run_window() noexcept;
