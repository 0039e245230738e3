#include "diagnostic/window/diagnostic_window.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>

#include "diagnostic/window/main_window.h"
#include "diagnostic/window/report_file.h"
#include "os/window_calls.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace main_window {

diagnostic_window* diagnostic_window::current_ = nullptr;

diagnostic_window::~diagnostic_window() {
  end_work();
  if (window_) ui.DestroyWindow(window_);
  current_ = nullptr;
}

LRESULT CALLBACK diagnostic_window::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  diagnostic_window* const self = current_;
  if (self && message == WM_NCCREATE) self->window_ = window;
  // Before WM_NCCREATE (WM_GETMINMAXINFO) it is not yet the window's.
  if (!self || self->window_ != window) return ui.DefWindowProcW(window, message, w, l);
  try {
    return self->handle(message, w, l);
  } catch (...) {
    // Only memory can run out here: the window goes, the verdict stays a
    // refusal; a window that could not be made whole is not made.
    self->exit_code_ = 1;
    ui.PostQuitMessage(1);
    return message == WM_CREATE ? -1 : 0;
  }
}

void diagnostic_window::command(int id) {
  switch (id) {
    case IDOK: command(default_id_); return;
    case IDCANCEL:
      // Esc: back from the question, cancels a repair, else closes.
      if (stage_ == stage::confirming)
        command(back_id);
      else if (stage_ == stage::mending)
        command(cancel_id);
      else
        close();
      return;
    case repair_id:
      if (stage_ == stage::report) offer_repair();
      return;
    case back_id:
      if (stage_ != stage::confirming) return;
      show_report_texts();
      show_stage(stage::report);
      return;
    case confirm_id:
      if (stage_ == stage::confirming) confirm_repair();
      return;
    case play_id:
      if (stage_ == stage::report && exit_code_ == 0) play();
      return;
    case copy_id:
      if (stage_ != stage::report) return;
      set_text(entry_id, copy_to_clipboard(window_, transcript_)
                             ? L"O relatório foi copiado: cole-o (Ctrl+V) na mensagem ao suporte."
                             : L"O relatório não pôde ser copiado: outro programa está usando a "
                               L"área de transferência. Tente de novo.");
      return;
    case save_id:
      if (stage_ != stage::report) return;
      if (const std::wstring said = save_with_dialog(window_, transcript_, default_report_name);
          !said.empty())
        set_text(entry_id, said);
      return;
    case cancel_id:
      // As Ctrl+C on the console: the download ends and its temporary file
      // goes; what has moved stays in the bin, and the checks run again.
      if (stage_ != stage::mending) return;
      if (cancel_) cancel_->cancel();
      ui.EnableWindow(item(cancel_id), FALSE);
      set_text(heading_id, L"Cancelando…");
      return;
    case close_id: close(); return;
    default: return;
  }
}

// As a dialog box does: the focus leaves with the window and comes back to
// the control that had it, or to the stage's first button when that one is
// hidden or disabled now; the window's own default would give it to the
// window itself, where a screen reader reads only the title.
void diagnostic_window::activated(bool active) {
  if (!active) {
    const HWND had = ui.GetFocus();
    if (had && std::find(controls_.begin(), controls_.end(), had) != controls_.end()) focus_ = had;
    return;
  }
  const HWND back =
      focus_ && (ui.GetWindowLongPtrW(focus_, GWL_STYLE) & (WS_VISIBLE | WS_DISABLED)) == WS_VISIBLE
          ? focus_
          : item(default_id_);
  ui.SetFocus(back);
}

LRESULT diagnostic_window::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_CREATE:
      // -1 ends the window's making: CreateWindowExW fails, with the
      // controls made so far destroyed with it.
      if (!create_controls()) return -1;
      apply_dpi();
      return 0;
    case WM_SIZE: lay_out(); return 0;
    case WM_GETMINMAXINFO:
      if (scale_) {
        const SIZE least = scale_->outer(scale_->px(480), scale_->px(400), WS_OVERLAPPEDWINDOW, 0);
        reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{least.cx, least.cy};
      }
      return 0;
    case WM_DPICHANGED: {
      apply_dpi();
      const RECT* suggested = reinterpret_cast<const RECT*>(l);
      ui.SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                      suggested->right - suggested->left, suggested->bottom - suggested->top,
                      SWP_NOZORDER | SWP_NOACTIVATE);
      lay_out();
      return 0;
    }
    case DM_GETDEFID: return MAKELRESULT(default_id_, DC_HASDEFID);
    case WM_ACTIVATE: activated(LOWORD(w) != WA_INACTIVE && !HIWORD(w)); return 0;
    case WM_COMMAND:
      if (HIWORD(w) == BN_CLICKED || l == 0) command(LOWORD(w));
      return 0;
    case work_message: take_news(); return 0;
    case WM_CLOSE:
      if (stage_ == stage::mending) {
        command(cancel_id);
        closing_ = true;
        return 0;
      }
      close();
      return 0;
    case WM_DESTROY:
      for (HICON& icon : icons_)
        if (icon) ui.DestroyIcon(std::exchange(icon, nullptr));
      ui.PostQuitMessage(exit_code_);
      return 0;
    case WM_NCDESTROY: {
      const HWND gone = std::exchange(window_, nullptr);
      return ui.DefWindowProcW(gone, message, w, l);
    }
    default: return ui.DefWindowProcW(window_, message, w, l);
  }
}

int diagnostic_window::run() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ui.InitCommonControlsEx(&controls);
  const HINSTANCE instance = ui.GetModuleHandleW(nullptr);
  WNDCLASSEXW kind{};
  kind.cbSize = sizeof kind;
  kind.lpfnWndProc = procedure;
  kind.hInstance = instance;
  // Shared: the class keeps it as long as the process, and the system
  // frees it; the window's own icons, at its DPI, it destroys itself.
  kind.hIcon = static_cast<HICON>(
      ui.LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
  kind.hCursor = ui.LoadCursorW(nullptr, IDC_ARROW);
  kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  kind.lpszClassName = class_name;
  if (!ui.RegisterClassExW(&kind)) return 1;
  // The checks start at once, while the window is made: under Wine the
  // display's driver takes a good part of a second to start.
  diagnosis* const result = &done_;
  start([result](window_work& work) {
    *result = diagnose(&work);
    work.checks_over();
  });
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  current_ = this;
  if (!ui.CreateWindowExW(0, class_name, title, style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, nullptr, nullptr, instance, nullptr)) {
    end_work();
    return 1;
  }
  // Sized at the DPI of the monitor it opened on.
  const SIZE size = scale_->outer(scale_->px(680), scale_->px(560), style, 0);
  ui.SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
  show_stage(stage::checking);
  ui.ShowWindow(window_, SW_SHOWDEFAULT);
  work_->attach(window_);

  MSG message;
  int got;
  while ((got = ui.GetMessageW(&message, nullptr, 0, 0)) > 0) {
    if (ui.IsDialogMessageW(window_, &message)) continue;
    ui.TranslateMessage(&message);
    ui.DispatchMessageW(&message);
  }
  // Ended without the window's close, as when the messages or the memory
  // failed: a repair still running must not be cut off by the process's end.
  end_work();
  return got < 0 ? 1 : static_cast<int>(message.wParam);
}

}  // namespace main_window

int run_window() noexcept {
  try {
    main_window::diagnostic_window window;
    return window.run();
  } catch (...) {
    return 1;
  }
}
