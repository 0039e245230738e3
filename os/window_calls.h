#pragma once

#include <windows.h>

#include <commctrl.h>
#include <commdlg.h>

// The window's calls (the windows, the controls, the fonts, the clipboard,
// the save dialog, the console the window's image may attach to) go
// through this table, as every other platform call goes through `os`. It
// is a table of its own so that only the diagnostic's window image links
// comctl32 and gdi32: the launcher imports exactly what it did.
struct window_table {
  // Which face: the console of the program that started this one.
  decltype(&::AttachConsole) AttachConsole;
  decltype(&::SetStdHandle) SetStdHandle;
  // The calls a newer Windows has and an older one lacks (the DPI of a
  // window), looked up when they are needed.
  decltype(&::GetModuleHandleW) GetModuleHandleW;
  decltype(&::GetProcAddress) GetProcAddress;
  // The window and its controls.
  decltype(&::InitCommonControlsEx) InitCommonControlsEx;
  decltype(&::RegisterClassExW) RegisterClassExW;
  decltype(&::CreateWindowExW) CreateWindowExW;
  decltype(&::DefWindowProcW) DefWindowProcW;
  decltype(&::DestroyWindow) DestroyWindow;
  decltype(&::ShowWindow) ShowWindow;
  decltype(&::GetMessageW) GetMessageW;
  decltype(&::IsDialogMessageW) IsDialogMessageW;
  decltype(&::TranslateMessage) TranslateMessage;
  decltype(&::DispatchMessageW) DispatchMessageW;
  decltype(&::PostMessageW) PostMessageW;
  decltype(&::SendMessageW) SendMessageW;
  decltype(&::PostQuitMessage) PostQuitMessage;
  decltype(&::SetWindowTextW) SetWindowTextW;
  // Macros on 32-bit Windows, for GetWindowLongW and SetWindowLongW.
  decltype(&::GetWindowLongPtrW) GetWindowLongPtrW;
  decltype(&::SetWindowLongPtrW) SetWindowLongPtrW;
  decltype(&::SetWindowPos) SetWindowPos;
  decltype(&::GetClientRect) GetClientRect;
  decltype(&::GetWindowRect) GetWindowRect;
  decltype(&::AdjustWindowRectEx) AdjustWindowRectEx;
  decltype(&::EnableWindow) EnableWindow;
  decltype(&::SetFocus) SetFocus;
  decltype(&::GetFocus) GetFocus;
  decltype(&::LoadImageW) LoadImageW;
  decltype(&::LoadCursorW) LoadCursorW;
  decltype(&::DestroyIcon) DestroyIcon;
  decltype(&::GetDC) GetDC;
  decltype(&::ReleaseDC) ReleaseDC;
  decltype(&::SystemParametersInfoW) SystemParametersInfoW;
  decltype(&::GetSystemMetrics) GetSystemMetrics;
  decltype(&::GetDeviceCaps) GetDeviceCaps;
  decltype(&::CreateFontIndirectW) CreateFontIndirectW;
  decltype(&::DeleteObject) DeleteObject;
  // "Copiar relatório".
  decltype(&::OpenClipboard) OpenClipboard;
  decltype(&::EmptyClipboard) EmptyClipboard;
  decltype(&::SetClipboardData) SetClipboardData;
  decltype(&::CloseClipboard) CloseClipboard;
  decltype(&::GlobalAlloc) GlobalAlloc;
  decltype(&::GlobalLock) GlobalLock;
  decltype(&::GlobalUnlock) GlobalUnlock;
  // "Salvar relatório…": comdlg32 is loaded when the dialog first opens
  // (see window_calls.cpp).
  decltype(&::GetSaveFileNameW) GetSaveFileNameW;
  decltype(&::CommDlgExtendedError) CommDlgExtendedError;
};

extern window_table ui;
extern const window_table real_ui;
