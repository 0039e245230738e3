#pragma once

#include <windows.h>

#include <string>

// "Copiar relatório": the text on the clipboard, as Unicode text. Returns
// whether it is there.
bool copy_to_clipboard(HWND owner, const std::wstring& text);

// "Salvar relatório…": asks where with the system's save dialog, which
// offers `default_name`, and writes the text there as UTF-8, the bytes a
// report sent to a file holds. Returns the line that tells what became of
// it, empty when the player cancelled the dialog.
std::wstring save_with_dialog(HWND owner, const std::wstring& text,
                              const std::wstring& default_name);
