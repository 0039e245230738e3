#pragma once

// Whether the window's image is to show the console's face instead: when
// its standard output is already a file or a pipe, or when it was started
// from a console, which it then writes to. Started as Explorer starts a
// program, it has neither, and shows the window.
bool console_face_wanted();
