#pragma once

// The diagnostic's window, in three parts: its controls and their layout
// (main_window_controls.cpp), what it shows of the work and starts of it
// (main_window_work.cpp), and its messages, commands and run
// (diagnostic_window.cpp).

#include <windows.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "diagnostic/diagnosis/diagnosis.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/restore/cancellation.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/window/layout.h"
#include "diagnostic/window/window_work.h"
#include "diagnostic/window/work_thread.h"

namespace main_window {

inline const wchar_t* const title = L"Vornaxel RPG - Diagnóstico";
inline const wchar_t* const class_name = L"VornaxelDiagnostico";
inline const wchar_t* const default_report_name = L"Diagnostico Vornaxel RPG.txt";
inline constexpr UINT work_message = WM_APP + 1;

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

class diagnostic_window {
 public:
  diagnostic_window() = default;
  diagnostic_window(const diagnostic_window&) = delete;
  diagnostic_window& operator=(const diagnostic_window&) = delete;
  // However the window ends, its work has ended before anything it writes
  // to goes, and the window with its controls, icons and font is gone.
  ~diagnostic_window();
  int run();

 private:
  // The process's one window, for its procedure: asking the system for it
  // with every message could fail, and lose the message.
  static diagnostic_window* current_;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);

  bool create_controls();
  bool add(const wchar_t* kind, const wchar_t* text, DWORD style, int id, DWORD ex_style = 0);
  void apply_dpi();
  void lay_out();
  void show_stage(stage next);
  void set_default(int id);
  void command(int id);
  void activated(bool active);

  // Runs `work` on the work's thread, its news posted to the window.
  void start(std::function<void(window_work&)> work);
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
  HWND focus_ = nullptr;  // the control the focus goes back to when the window is active again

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

}  // namespace main_window
