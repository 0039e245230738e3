/*
 * Runs work such as a repair on a worker thread and carries its progress and results into the
 * window's controls. start gives the worker a window_work to tell its news to; each posted message
 * leads to take_news, which draws the view and appends the new lines. When the news says finished,
 * the thread is joined, and stage_ decides whether checks_done or repair_done reads the results.
 * That join comes before the results are read, because the worker fills them without a lock.
 * confirm_repair begins a further run from the findings of the last one.
 */
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "diagnostic/mending/mend.h"
#include "diagnostic/mending/repair_text.h"
#include "diagnostic/report/report_text.h"
#include "diagnostic/steps/step_titles.h"
#include "diagnostic/window/main_window.h"
#include "diagnostic/window/start_launcher.h"
#include "diagnostic/window/work_view_text.h"
#include "os/window_calls.h"

namespace main_window {

void diagnostic_window::start(std::function<void(window_work&)> work) {
  work_ = std::make_unique<window_work>(window_, work_message);
  // The worker holds this plain pointer, so work_ has to outlive the thread: take_news and
  // end_work both join before they reset it.
  window_work* const told = work_.get();
  const bool started = worker_.start([told, work = std::move(work)]() {
    try {
      work(*told);
    } catch (...) {
      // Only memory can run out: what was done stays shown, and the verdict a refusal.
      told->write(L"Memória insuficiente para o diagnóstico.\r\n");
    }
    // Told after the catch, so that work cut short ends like any other; without it take_news would
    // never join the thread or leave the stage.
    told->finished();
  });
  if (!started) throw std::runtime_error("no thread for the work");
}

void diagnostic_window::show_view(const work_view& view) {
  // After checks_over the view is blank, with no check and no download; the lines and the bar then
  // keep what they last showed.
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
  // The style is touched only when the mode changes: this runs for every message, and switching it
  // each time would restart the animation.
  if (walking != ((style & PBS_MARQUEE) != 0)) {
    ui.SetWindowLongPtrW(bar, GWL_STYLE, walking ? style | PBS_MARQUEE : style & ~PBS_MARQUEE);
    ui.SendMessageW(bar, PBM_SETMARQUEE, walking, 30);
  }
  if (!walking) ui.SendMessageW(bar, PBM_SETPOS, bar_position(view), 0);
}

// Puts the final summaries in place of the running lines. The bar may still be moving on its own,
// since the user data's walk can be the last view shown, so that mode is ended here before the
// position is set to 100.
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
  // A message already queued can arrive after end_work has let the work go.
  if (!work_) return;
  window_work::news news = work_->take();
  show_view(news.view);
  if (!news.lines.empty()) {
    transcript_ += news.lines;
    // Appended at the end, where the player reads on.
    const HWND report = item(report_id);
    // An empty selection at the text's end makes EM_REPLACESEL insert there and replace nothing.
    const LRESULT end = ui.SendMessageW(report, WM_GETTEXTLENGTH, 0, 0);
    ui.SendMessageW(report, EM_SETSEL, end, end);
    ui.SendMessageW(report, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(news.lines.c_str()));
    // These lines went into the control without set_text, so the text kept for it is extended here
    // too.
    texts_[report_id] += news.lines;
  }
  // The flag comes in the same take as the last lines, so they are in the transcript before the
  // results are handled.
  if (!news.finished) return;
  // The work has ended, or is about to: its thread is joined at once.
  worker_.join();
  work_.reset();
  if (stage_ == stage::checking)
    checks_done();
  else
    repair_done();
  // close was called while the work ran and only hid the window; now that work_ is empty, the same
  // call destroys it.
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

// If the second text is refused, the heading already holds the question, so show_report_texts puts
// both back and the stage stays as it was.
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
  // Both are copied before repaired_ is reset below, as they may come from it. The work captures
  // copies of its inputs, so the worker reads none of the window's members.
  const inspection found = repaired_ ? repaired_->again : done_.found;
  const checked_folders folders = repaired_ ? repaired_->folders : done_.folders;
  show_stage(stage::mending);
  auto outcome = std::make_shared<repair_outcome>();
  repaired_.reset();
  const diagnostic_request request = done_.arguments.request;
  const std::vector<repair_item> items = items_;
  const std::vector<restore_item> restores = restores_;
  // Shared with the worker, which fills it; the window reads it in repair_done, after the join.
  pending_repair_ = outcome;
  cancel_ = std::make_shared<cancellation>();
  start([found, folders, items, restores, request, outcome, cancel = cancel_](window_work& work) {
    outcome->went_ahead = mend(found, folders, items, restores, work, &work, cancel.get());
    if (!outcome->went_ahead) return;
    // Clears the download and the old step marks, so that the new inspection starts with its steps
    // waiting.
    work.checks_over();
    outcome->again = inspect(request, &work);
    work.checks_over();
    outcome->text = recheck_heading() + report_text(outcome->again);
    // The folders serve a further repair, which repair_done prepares only for verdict 1.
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
    // The whole text was set again, so the caret is moved to its end and scrolled into view, where
    // the recheck stands.
    ui.SendMessageW(item(report_id), EM_SETSEL, transcript_.size(), transcript_.size());
    ui.SendMessageW(item(report_id), EM_SCROLLCARET, 0, 0);
    exit_code_ = verdict(outcome->again);
    set_text(heading_id, verdict_line(outcome->again));
    show_steps(outcome->again);
    if (exit_code_ == 1) {
      // Built from the new inspection, so a second repair deals with what is still wrong and not
      // with the first list.
      items_ = repairable_entries(outcome->again);
      restores_ = restorable_files(outcome->again);
    }
    // Moved last, because the lines above still read the outcome.
    repaired_ = std::move(*outcome);
  } else {
    // Nothing was touched: the mending's line says why.
    set_text(heading_id, verdict_line(repaired_ ? repaired_->again : done_.found));
  }
  show_stage(stage::report);
}

// An empty answer means the launcher runs and the window can go; otherwise the window stays and
// shows the reason under the bar.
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
  // Asked for before the join, which would otherwise wait for the mending to run its full course.
  if (cancel_) cancel_->cancel();
  worker_.join();
  work_.reset();
}

}  // namespace main_window
