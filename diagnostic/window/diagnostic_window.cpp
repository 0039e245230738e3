#include "diagnostic/window/diagnostic_window.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "diagnostic/diagnosis/diagnosis.h"
#include "diagnostic/mending/mend.h"
#include "diagnostic/mending/repair_text.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/restore/cancellation.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/report/report_text.h"
#include "diagnostic/steps/step_titles.h"
#include "diagnostic/window/layout.h"
#include "diagnostic/window/report_file.h"
#include "diagnostic/window/start_launcher.h"
#include "diagnostic/window/window_work.h"
#include "diagnostic/window/work_thread.h"
#include "diagnostic/window/work_view_text.h"
#include "os/syscalls.h"
#include "os/window_calls.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace {

const wchar_t* const title = L"Vornaxel RPG - Diagnóstico";
const wchar_t* const class_name = L"VornaxelDiagnostico";
const wchar_t* const default_report_name = L"Diagnostico Vornaxel RPG.txt";
constexpr UINT work_message = WM_APP + 1;

// The controls' IDs, which the tests find them by too.
enum control : int {
  heading_id = 100,
  first_step_id = 101,  // to 105, one for each check
  progress_id = 110,
  entry_id = 111,
  report_id = 120,
  repair_id = 200,
  confirm_id = 201,
  back_id = 202,
  cancel_id = 203,
  play_id = 204,
  copy_id = 210,
  save_id = 211,
  close_id = 212,
};

enum class stage { checking, report, confirming, mending };

// The run of a repair, as the work leaves it for the window.
struct repair_outcome {
  bool went_ahead = false;
  inspection again;
  checked_folders folders;
  std::wstring text;  // what follows the mending's lines: the checks run again
};

class diagnostic_window;
// The process's one window, for its procedure: asking the system for it
// with every message could fail, and lose the message.
diagnostic_window* the_window = nullptr;

class diagnostic_window {
 public:
  diagnostic_window() = default;
  diagnostic_window(const diagnostic_window&) = delete;
  diagnostic_window& operator=(const diagnostic_window&) = delete;
  // However the window ends, its work has ended before anything it writes
  // to goes, and the window with its controls, icons and font is gone.
  ~diagnostic_window() {
    end_work();
    if (window_) ui.DestroyWindow(window_);
    the_window = nullptr;
  }
  int run();

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);

  bool create_controls();
  bool add(const wchar_t* kind, const wchar_t* text, DWORD style, int id, DWORD ex_style = 0);
  void apply_dpi();
  void lay_out();
  void show_stage(stage next);
  void set_default(int id);
  void command(int id);

  template <typename Work>
  void start(Work work);
  void take_news();
  void show_view(const work_view& view);
  void show_steps(const inspection& found);
  void checks_done();
  void repair_done();
  void offer_repair();
  // The verdict and the report, as the report's stage shows them.
  void show_report_texts();
  void confirm_repair();
  void play();
  void close();
  // Ends the work before what it writes to goes: a repair is cancelled, as
  // Cancelar does, and the checks run to their end.
  void end_work();

  // False when the control could not take it: it shows what it showed.
  bool set_text(int id, const std::wstring& text);
  HWND item(int id) const { return controls_[id]; }

  HWND window_ = nullptr;
  std::array<HWND, 256> controls_{};
  std::array<std::wstring, 256> texts_;  // as last set
  std::unique_ptr<dpi_scale> scale_;
  HICON icons_[2] = {nullptr, nullptr};
  stage stage_ = stage::checking;
  int default_id_ = close_id;

  std::unique_ptr<window_work> work_;
  work_thread worker_;
  bool closing_ = false;  // closed while the work ran: gone when it ends

  // What the checks made, and what a repair left.
  diagnosis done_{};
  std::vector<repair_item> items_;
  std::vector<restore_item> restores_;
  std::optional<repair_outcome> repaired_;
  std::wstring transcript_;  // everything the console's face would have written
  std::shared_ptr<repair_outcome> pending_repair_;
  // The running repair's, which Cancelar sets: as long as the work needs it.
  std::shared_ptr<cancellation> cancel_;
  int exit_code_ = 1;
};

LRESULT CALLBACK diagnostic_window::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  diagnostic_window* const self = the_window;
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
  for (HICON& icon : icons_)
    if (icon) ui.DestroyIcon(std::exchange(icon, nullptr));
  const int sizes[2] = {scale_->px(32), scale_->px(16)};
  for (int i = 0; i < 2; ++i) {
    icons_[i] = static_cast<HICON>(ui.LoadImageW(ui.GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                 IMAGE_ICON, sizes[i], sizes[i], 0));
    if (icons_[i])
      ui.SendMessageW(window_, WM_SETICON, i == 0 ? ICON_BIG : ICON_SMALL,
                      reinterpret_cast<LPARAM>(icons_[i]));
  }
}

// The buttons of each stage, left to right; the rest are hidden.
std::vector<int> buttons_of(stage s, bool repairable, bool good) {
  switch (s) {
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

void diagnostic_window::lay_out() {
  RECT client;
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

void diagnostic_window::set_default(int id) {
  if (item(default_id_)) ui.SendMessageW(item(default_id_), BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
  default_id_ = id;
  ui.SendMessageW(item(id), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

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
  if (next == stage::report)
    first = exit_code_ == 0                         ? play_id
            : !items_.empty() || !restores_.empty() ? repair_id
                                                    : close_id;
  set_default(first);
  ui.SetFocus(item(first));
}

bool diagnostic_window::set_text(int id, const std::wstring& text) {
  // A control is redrawn only when its text changes.
  std::wstring& shown = texts_[id];
  if (shown == text && !shown.empty()) return true;
  if (!ui.SetWindowTextW(item(id), text.c_str())) return false;
  shown = text;
  return true;
}

template <typename Work>
void diagnostic_window::start(Work work) {
  work_ = std::make_unique<window_work>(window_, work_message);
  window_work* const told = work_.get();
  const bool started = worker_.start([told, work]() {
    try {
      work(*told);
    } catch (...) {
      // Only memory can run out: what was done stays shown, and the verdict a refusal.
      told->write(L"Memória insuficiente para o diagnóstico.\r\n");
    }
    told->finished();
  });
  if (!started) throw std::runtime_error("no thread for the work");
}

void diagnostic_window::show_view(const work_view& view) {
  if (!view.checking && !view.transfer) return;
  set_text(entry_id, progress_line(view));
  if (!view.transfer)
    for (std::size_t i = 0; i < check_step_count; ++i)
      set_text(first_step_id + static_cast<int>(i), step_line(view, i));
  // Over the release's bytes, then over the user data's entries, whose
  // number is known only at the end: the bar then moves on its own.
  const HWND bar = item(progress_id);
  const bool walking = !view.transfer && view.step == check_step::user_data;
  const LONG_PTR style = ui.GetWindowLongPtrW(bar, GWL_STYLE);
  if (walking != ((style & PBS_MARQUEE) != 0)) {
    ui.SetWindowLongPtrW(bar, GWL_STYLE, walking ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    ui.SendMessageW(bar, PBM_SETMARQUEE, walking, 30);
  }
  if (!walking) ui.SendMessageW(bar, PBM_SETPOS, bar_position(view), 0);
}

void diagnostic_window::show_steps(const inspection& found) {
  for (std::size_t i = 0; i < check_step_count; ++i) {
    const auto step = static_cast<check_step>(i);
    set_text(first_step_id + static_cast<int>(i),
             step_heading(step) + L": " + step_summary(found, step));
  }
  const HWND bar = item(progress_id);
  const LONG_PTR style = ui.GetWindowLongPtrW(bar, GWL_STYLE);
  if (style & PBS_MARQUEE) {
    ui.SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    ui.SetWindowLongPtrW(bar, GWL_STYLE, style & ~PBS_MARQUEE);
  }
  ui.SendMessageW(bar, PBM_SETPOS, 100, 0);
  set_text(entry_id, L"");
}

void diagnostic_window::take_news() {
  if (!work_) return;
  window_work::news news = work_->take();
  show_view(news.view);
  if (!news.lines.empty()) {
    transcript_ += news.lines;
    // Appended at the end, where the player reads on.
    const HWND report = item(report_id);
    const LRESULT end = ui.SendMessageW(report, WM_GETTEXTLENGTH, 0, 0);
    ui.SendMessageW(report, EM_SETSEL, end, end);
    ui.SendMessageW(report, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(news.lines.c_str()));
    texts_[report_id] += news.lines;
  }
  if (!news.finished) return;
  // The work has ended, or is about to: its thread is joined at once.
  worker_.join();
  work_.reset();
  if (stage_ == stage::checking)
    checks_done();
  else
    repair_done();
  if (closing_) close();
}

void diagnostic_window::checks_done() {
  exit_code_ = done_.exit_code;
  transcript_ = done_.text;
  set_text(report_id, transcript_);
  if (done_.exit_code == 2) {
    // Bad arguments: the usage text, as the console's face writes it.
    set_text(heading_id, L"O diagnóstico não pôde começar:");
  } else {
    set_text(heading_id, verdict_line(done_.found));
    show_steps(done_.found);
    if (done_.exit_code == 1) {
      items_ = repairable_entries(done_.found);
      restores_ = restorable_files(done_.found);
    }
  }
  show_stage(stage::report);
}

void diagnostic_window::offer_repair() {
  // Confirmar is offered only under the question and the list it answers.
  if (set_text(heading_id, repair_question(items_, restores_)) &&
      set_text(report_id, repair_offer_lines(items_, restores_))) {
    show_stage(stage::confirming);
    return;
  }
  show_report_texts();
}

void diagnostic_window::show_report_texts() {
  set_text(heading_id, verdict_line(repaired_ ? repaired_->again : done_.found));
  set_text(report_id, transcript_);
}

void diagnostic_window::confirm_repair() {
  set_text(heading_id, L"Reparando…");
  set_text(report_id, transcript_);
  const inspection found = repaired_ ? repaired_->again : done_.found;
  const checked_folders folders = repaired_ ? repaired_->folders : done_.folders;
  show_stage(stage::mending);
  auto outcome = std::make_shared<repair_outcome>();
  repaired_.reset();
  const diagnostic_request request = done_.arguments.request;
  const std::vector<repair_item> items = items_;
  const std::vector<restore_item> restores = restores_;
  pending_repair_ = outcome;
  cancel_ = std::make_shared<cancellation>();
  start([found, folders, items, restores, request, outcome, cancel = cancel_](window_work& work) {
    outcome->went_ahead = mend(found, folders, items, restores, work, &work, cancel.get());
    if (!outcome->went_ahead) return;
    work.checks_over();
    outcome->again = inspect(request, &work);
    work.checks_over();
    outcome->text = recheck_heading() + report_text(outcome->again);
    if (verdict(outcome->again) == 1) outcome->folders = identify_checked_folders(outcome->again);
  });
}

void diagnostic_window::repair_done() {
  std::shared_ptr<repair_outcome> outcome = std::move(pending_repair_);
  items_.clear();
  restores_.clear();
  if (outcome && outcome->went_ahead) {
    transcript_ += outcome->text;
    set_text(report_id, transcript_);
    ui.SendMessageW(item(report_id), EM_SETSEL, transcript_.size(), transcript_.size());
    ui.SendMessageW(item(report_id), EM_SCROLLCARET, 0, 0);
    exit_code_ = verdict(outcome->again);
    set_text(heading_id, verdict_line(outcome->again));
    show_steps(outcome->again);
    if (exit_code_ == 1) {
      items_ = repairable_entries(outcome->again);
      restores_ = restorable_files(outcome->again);
    }
    repaired_ = std::move(*outcome);
  } else {
    // Nothing was touched: the mending's line says why.
    set_text(heading_id, verdict_line(repaired_ ? repaired_->again : done_.found));
  }
  show_stage(stage::report);
}

void diagnostic_window::play() {
  const std::wstring why =
      start_launcher(repaired_ ? repaired_->again.install_dir : done_.found.install_dir);
  if (why.empty())
    close();
  else
    set_text(entry_id, why);
}

void diagnostic_window::close() {
  if (work_) {
    // Shown no more; gone as soon as the work ends, which nothing here waits for.
    closing_ = true;
    ui.ShowWindow(window_, SW_HIDE);
    return;
  }
  ui.DestroyWindow(window_);
}

void diagnostic_window::end_work() {
  if (!work_) return;
  if (cancel_) cancel_->cancel();
  worker_.join();
  work_.reset();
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
  the_window = this;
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

}  // namespace

int run_window() noexcept {
  try {
    diagnostic_window window;
    return window.run();
  } catch (...) {
    return 1;
  }
}
