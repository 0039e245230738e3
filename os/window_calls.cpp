#include "os/window_calls.h"

#include <cderr.h>

namespace {

// comdlg32 brings COM with it (ole32, rpcrt4, oleaut32): under Wine 2 MiB
// more in every run of the window, for a dialog few players open. So it is
// loaded the first time the dialog is, and its two calls looked up then.
HMODULE common_dialogs() {
  static const HMODULE module = ::LoadLibraryW(L"comdlg32.dll");
  return module;
}

template <typename Function>
Function* common_dialog_call(const char* name) {
  const HMODULE module = common_dialogs();
  return module
             ? reinterpret_cast<Function*>(reinterpret_cast<void*>(::GetProcAddress(module, name)))
             : nullptr;
}

BOOL WINAPI save_file_name(LPOPENFILENAMEW dialog) {
  auto* const call = common_dialog_call<BOOL WINAPI(LPOPENFILENAMEW)>("GetSaveFileNameW");
  if (!call) ::SetLastError(ERROR_MOD_NOT_FOUND);
  return call ? call(dialog) : FALSE;
}

DWORD WINAPI dialog_error() {
  auto* const call = common_dialog_call<DWORD WINAPI()>("CommDlgExtendedError");
  // CDERR_INITIALIZATION: the dialog could not be made.
  return call ? call() : CDERR_INITIALIZATION;
}

}  // namespace

const window_table real_ui = {
    ::AttachConsole,
    ::SetStdHandle,
    ::GetModuleHandleW,
    ::GetProcAddress,
    ::InitCommonControlsEx,
    ::RegisterClassExW,
    ::CreateWindowExW,
    ::DefWindowProcW,
    ::DestroyWindow,
    ::ShowWindow,
    ::GetMessageW,
    ::IsDialogMessageW,
    ::TranslateMessage,
    ::DispatchMessageW,
    ::PostMessageW,
    ::SendMessageW,
    ::PostQuitMessage,
    ::SetWindowTextW,
    ::GetWindowLongPtrW,
    ::SetWindowLongPtrW,
    ::SetWindowPos,
    ::GetClientRect,
    ::GetWindowRect,
    ::AdjustWindowRectEx,
    ::EnableWindow,
    ::SetFocus,
    ::GetFocus,
    ::LoadImageW,
    ::LoadCursorW,
    ::DestroyIcon,
    ::GetDC,
    ::ReleaseDC,
    ::SystemParametersInfoW,
    ::GetSystemMetrics,
    ::GetDeviceCaps,
    ::CreateFontIndirectW,
    ::DeleteObject,
    ::OpenClipboard,
    ::EmptyClipboard,
    ::SetClipboardData,
    ::CloseClipboard,
    ::GlobalAlloc,
    ::GlobalLock,
    ::GlobalUnlock,
    save_file_name,
    dialog_error,
};

window_table ui = real_ui;
