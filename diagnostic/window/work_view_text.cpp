/*
 * Turns a work view into the step lines, the progress line and the bar's position, reading nothing
 * but the view it is given.
 */
#include "diagnostic/window/work_view_text.h"

#include <algorithm>

#include "diagnostic/report/report_text.h"
#include "diagnostic/steps/step_titles.h"
#include "diagnostic/steps/transfer_figures.h"

std::wstring step_line(const work_view& view, std::size_t step) {
  const auto which = static_cast<check_step>(step);
  // The order matters: a step not yet entered is waiting even when view.step names it, as in a
  // fresh view.
  const std::wstring state = !view.entered[step]  ? L"aguardando"
                             : which == view.step ? L"verificando…"
                                                  : problems_found(view.problems[step]);
  return step_heading(which) + L": " + state;
}

std::wstring progress_line(const work_view& view) {
  if (view.transfer)
    return L"Baixando: " + transfer_figures(*view.transfer) + L" - " + view.transfer->entry;
  std::wstring how_far;
  if (view.percent) how_far = std::to_wstring(*view.percent) + L" %";
  if (view.entries)
    how_far = std::to_wstring(*view.entries) + (*view.entries == 1 ? L" entrada" : L" entradas");
  return (how_far.empty() ? L"" : how_far + L" - ") + view.entry;
}

unsigned bar_position(const work_view& view) {
  if (view.transfer) {
    const transfer_status& t = *view.transfer;
    // Capped at the full size, so the result stays within 100: 50 of 200 bytes gives 5000 / 200 =
    // 25. An unknown size of 0 would divide by zero.
    return t.size ? static_cast<unsigned>(std::min(t.received, t.size) * 100 / t.size) : 0;
  }
  // Relies on the order of check_step: steps before the protected files show 0, later ones 100.
  if (view.step < check_step::protected_files) return 0;
  if (view.step == check_step::protected_files) return view.percent.value_or(0);
  return 100;
}
