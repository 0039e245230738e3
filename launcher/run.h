#pragma once

// One whole run: the options, every check in its fixed order, the client
// start. Returns the exit code: 0 when the run passed, 1 after any failure,
// which the player sees as one warning box unless "--silencioso" was given.
int run_launcher() noexcept;
