/*
 * Makes the window's child controls and decides, for each stage, which buttons show, where
 * everything sits and what has the focus. create_controls must run before apply_dpi, which gives
 * the font only to controls already made, and lay_out does nothing until apply_dpi has made a
 * scale. After that show_stage drives each change of stage. The layout reads the stage, the exit
 * code and the repair lists, so these must be current before it runs.
 */
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostic/steps/step_titles.h"
#include "diagnostic/window/main_window.h"
#include "os/window_calls.h"

namespace main_window {

// Made with no size or place, which lay_out gives later. window_ must already be set, as it is the
// parent, and `id` must stay below 256, the size of controls_.
bool diagnostic_window::add(const wchar_t* kind, const wchar_t* text, DWORD style, int id,
                            DWORD ex_style) {
  const HWND control = ui.CreateWindowExW(
      ex_style, kind, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ui.GetModuleHandleW(nullptr), nullptr);
  controls_[id] = control;
  return control != nullptr;
}

// False when a control could not be made: the window does not open
// without one, for the player would answer a question it did not show.
bool diagnostic_window::create_controls() {
  bool made = add(L"STATIC", L"Verificando a instalação…", SS_LEFT | SS_NOPREFIX, heading_id);
  for (std::size_t i = 0; made && i < check_step_count; ++i)
    made = add(L"STATIC", (step_heading(static_cast<check_step>(i)) + L": aguardando").c_str(),
               SS_LEFT | SS_NOPREFIX, first_step_id + static_cast<int>(i));
  // The bar, the entry's line, the report (selectable and scrolling; Tab
  // moves on from it), then the buttons, in the order Tab takes them.
  made = made && add(PROGRESS_CLASSW, L"", 0, progress_id) &&
         add(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, entry_id) &&
         add(L"EDIT", L"", WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL,
             report_id, WS_EX_CLIENTEDGE) &&
         add(L"BUTTON", L"&Reparar", WS_TABSTOP | BS_PUSHBUTTON, repair_id) &&
         add(L"BUTTON", L"&Confirmar", WS_TABSTOP | BS_PUSHBUTTON, confirm_id) &&
         add(L"BUTTON", L"&Voltar", WS_TABSTOP | BS_PUSHBUTTON, back_id) &&
         add(L"BUTTON", L"Cancelar", WS_TABSTOP | BS_PUSHBUTTON, cancel_id) &&
         add(L"BUTTON", L"&Jogar", WS_TABSTOP | BS_PUSHBUTTON, play_id) &&
         add(L"BUTTON", L"C&opiar relatório", WS_TABSTOP | BS_PUSHBUTTON, copy_id) &&
         add(L"BUTTON", L"&Salvar relatório…", WS_TABSTOP | BS_PUSHBUTTON, save_id) &&
         add(L"BUTTON", L"&Fechar", WS_TABSTOP | BS_PUSHBUTTON, close_id);
  if (!made) return false;
  // The bar's positions are percentages.
  ui.SendMessageW(item(progress_id), PBM_SETRANGE32, 0, 100);
  // A report of 20,000 findings runs to millions of characters.
  ui.SendMessageW(item(report_id), EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
  return true;
}

void diagnostic_window::apply_dpi() {
  scale_ = std::make_unique<dpi_scale>(window_);
  for (const HWND control : controls_)
    if (control)
      ui.SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(scale_->font()), TRUE);
  // Exchanged for null as they go, so that a load that fails below leaves an empty slot and not a
  // handle already destroyed.
  for (HICON& icon : icons_)
    if (icon) ui.DestroyIcon(std::exchange(icon, nullptr));
  const int sizes[2] = {scale_->px(32), scale_->px(16)};
  for (int i = 0; i < 2; ++i) {
    // Loaded without LR_SHARED, so these icons are the window's to destroy, here at a change of
    // DPI or at WM_DESTROY.
    icons_[i] = static_cast<HICON>(ui.LoadImageW(ui.GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                 IMAGE_ICON, sizes[i], sizes[i], 0));
    if (icons_[i])
      ui.SendMessageW(window_, WM_SETICON, i == 0 ? ICON_BIG : ICON_SMALL,
                      reinterpret_cast<LPARAM>(icons_[i]));
  }
}

namespace {

// The buttons of each stage, left to right; the rest are hidden.
std::vector<int> buttons_of(stage s, bool repairable, bool good) {
  switch (s) {
    // Copy and save show here too, but show_stage keeps them disabled until there is a report.
    case stage::checking: return {copy_id, save_id, close_id};
    case stage::confirming: return {confirm_id, back_id};
    case stage::mending: return {cancel_id};
    case stage::report: {
      std::vector<int> shown;
      if (good) shown.push_back(play_id);
      if (repairable) shown.push_back(repair_id);
      shown.insert(shown.end(), {copy_id, save_id, close_id});
      return shown;
    }
  }
  return {};
}

}  // namespace

void diagnostic_window::lay_out() {
  RECT client;
  // The scale is missing until WM_CREATE has been handled.
  if (!scale_ || !ui.GetClientRect(window_, &client)) return;
  const dpi_scale& s = *scale_;
  const int margin = s.px(11), gap = s.px(7), line = s.line();
  const int width = client.right - client.left - 2 * margin;
  int y = margin;
  auto place = [&](int id, int x, int top, int w, int h) {
    ui.SetWindowPos(item(id), nullptr, x, top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
  };
  // The verdict may take two lines on a narrow window.
  place(heading_id, margin, y, width, 2 * line);
  y += 2 * line + gap;
  for (std::size_t i = 0; i < check_step_count; ++i) {
    place(first_step_id + static_cast<int>(i), margin, y, width, line);
    y += line;
  }
  y += gap;
  place(progress_id, margin, y, width, s.px(15));
  y += s.px(15) + s.px(4);
  place(entry_id, margin, y, width, line);
  y += line + gap;

  const int button_height = std::max(s.px(23), line + s.px(8));
  const int buttons_top = client.bottom - margin - button_height;
  // The report takes the height left between the entry's line and the buttons, and at least one
  // line. At 96 DPI with a 17-pixel line and a client 400 high, y is 187 and buttons_top 364, so
  // it gets 364 - 7 - 187 = 170.
  place(report_id, margin, y, width, std::max(line, buttons_top - gap - y));

  const bool repairable = stage_ == stage::report && (!items_.empty() || !restores_.empty());
  const bool good = stage_ == stage::report && exit_code_ == 0;
  const std::vector<int> shown = buttons_of(stage_, repairable, good);
  for (const int id :
       {repair_id, confirm_id, back_id, cancel_id, play_id, copy_id, save_id, close_id}) {
    const bool visible = std::find(shown.begin(), shown.end(), id) != shown.end();
    ui.ShowWindow(item(id), visible ? SW_SHOWNA : SW_HIDE);
  }
  // The stage's own buttons at the left, the report's at the right.
  auto button_width = [&](int id) { return s.px(id == copy_id || id == save_id ? 116 : 84); };
  // The right group is placed from the edge inwards, hence the reverse walk. At 96 DPI in a client
  // 680 wide, close starts at 669 - 84 = 585, save at 578 - 116 = 462 and copy at 455 - 116 = 339;
  // the left group starts at 11, then 102.
  int left = margin, right = client.right - margin;
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (*it != copy_id && *it != save_id && *it != close_id) continue;
    right -= button_width(*it);
    place(*it, right, buttons_top, button_width(*it), button_height);
    right -= gap;
  }
  for (const int id : shown) {
    if (id == copy_id || id == save_id || id == close_id) continue;
    place(id, left, buttons_top, button_width(id), button_height);
    left += button_width(id) + gap;
  }
}

// Moves the default look from the old button to the new one. default_id_ is also what DM_GETDEFID
// answers and what IDOK is forwarded to, so the button drawn as default and the one Enter presses
// change together.
void diagnostic_window::set_default(int id) {
  if (item(default_id_)) ui.SendMessageW(item(default_id_), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  default_id_ = id;
  ui.SendMessageW(item(id), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

// The stage is stored first because lay_out chooses the buttons by it. The focus is set last,
// since a button still hidden or disabled could not take it.
void diagnostic_window::show_stage(stage next) {
  stage_ = next;
  const bool report_ready = next == stage::report;
  ui.EnableWindow(item(copy_id), report_ready);
  ui.EnableWindow(item(save_id), report_ready);
  ui.EnableWindow(item(cancel_id), next == stage::mending);
  lay_out();
  int first = close_id;
  if (next == stage::confirming) first = back_id;  // as Enter alone answers no on the console
  if (next == stage::mending) first = cancel_id;
  // A passing verdict puts the focus on play even when something can be repaired; repair comes
  // first only when the launcher would refuse.
  if (next == stage::report)
    first = exit_code_ == 0                         ? play_id
            : !items_.empty() || !restores_.empty() ? repair_id
                                                    : close_id;
  set_default(first);
  // Remembered so that activated can give the focus back here when the window becomes active
  // again.
  focus_ = item(first);
  ui.SetFocus(focus_);
}

bool diagnostic_window::set_text(int id, const std::wstring& text) {
  // A control is redrawn only when its text changes.
  std::wstring& shown = texts_[id];
  // An empty text is sent even when it matches: texts_ starts empty and does not hold the words a
  // control was created with, so skipping it could leave those on show.
  if (shown == text && !shown.empty()) return true;
  if (!ui.SetWindowTextW(item(id), text.c_str())) return false;
  // Recorded only once the control has taken it, so that the same text is tried again after a
  // failure.
  shown = text;
  return true;
}

}  // namespace main_window
