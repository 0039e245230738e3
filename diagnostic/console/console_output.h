#pragma once

#include <windows.h>

#include <string>

// Writes text to a standard stream (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE):
// through the console's wide-character output when the stream is a
// console, so that accents show whatever its code page; as UTF-8 when it
// is a file or a pipe, so that the text can be sent on as it is. It goes
// out in pieces of a few KiB, each from where the stream stopped taking the
// last, until a write fails or takes nothing.
void write_text(DWORD stream, const std::wstring& text);

// Whether the program is alone on a console of its own, its input and
// output there, as after a double-click: someone is there to read the
// report and to answer. From a prompt, or with a stream redirected, not.
bool alone_on_console();

// Started by a double-click, the program is alone on a console of its own
// that closes with it: it then waits for Enter, so that the report stays
// readable. With no console input, or its output sent elsewhere, it never
// waits.
void wait_if_alone_on_console();
