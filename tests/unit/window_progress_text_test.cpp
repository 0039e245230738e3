// What the window writes of the work as it runs: each check's state, the
// line under the bar and where the bar stands, in the words the report and
// the console's status line use.
#include <gtest/gtest.h>

#include "diagnostic/window/work_view_text.h"

namespace {

// A view caught inside the second check: two checks entered, no problem counted, one fixed file as
// the entry. The tests change single fields of it to reach other states.
work_view hashing(unsigned percent) {
  work_view view;
  view.checking = true;
  view.step = check_step::protected_files;
  view.entered = {true, true, false, false, false};
  view.problems = {0, 0, 0, 0, 0};
  view.percent = percent;
  view.entry = L"C:\\Jogos\\Vornaxel RPG\\data.zip";
  return view;
}

// Moving step and entered on together turns the check at index 1 from running into finished, while
// index 2 waits as long as its entered flag is false.
TEST(WindowProgressText, EachCheckWaitsRunsThenSaysItsCountInTheReportsWords) {
  work_view view = hashing(47);
  view.problems[0] = 0;
  EXPECT_EQ(step_line(view, 0), L"[1/5] Pasta da instalação: nenhum problema.");
  EXPECT_EQ(step_line(view, 1), L"[2/5] Arquivos do cliente: verificando…");
  EXPECT_EQ(step_line(view, 2), L"[3/5] Entradas avulsas na pasta da instalação: aguardando");
  view.step = check_step::forbidden_entries;
  view.entered[2] = true;
  // One problem takes the singular word and three take the plural; zero has its own wording,
  // expected above at index 0.
  view.problems[1] = 1;
  EXPECT_EQ(step_line(view, 1), L"[2/5] Arquivos do cliente: 1 problema");
  view.problems[1] = 3;
  EXPECT_EQ(step_line(view, 1), L"[2/5] Arquivos do cliente: 3 problemas");
}

TEST(WindowProgressText, TheLineUnderTheBarAndWhereTheBarStands) {
  struct row {
    const char* name;
    work_view view;
    std::wstring line;
    unsigned bar;
  };
  // The rows built from this view expect a full bar, 100, for 1 entry and for 1234 alike: the
  // count goes into the line, not the bar.
  work_view walking;
  walking.checking = true;
  walking.step = check_step::user_data;
  walking.entries = 1;
  walking.entry = L"C:\\dados";
  work_view many = walking;
  many.entries = 1234;
  // No percentage differs from 0 %: the line then holds only the path.
  work_view unknown_size = hashing(0);
  unknown_size.percent.reset();
  work_view first = hashing(0);
  first.step = check_step::install_folder;
  first.percent.reset();
  first.entry.clear();
  work_view downloading;
  // Of 20 MiB, 5 are done, so both the line and the bar say 25; the amounts are written with a
  // decimal comma.
  downloading.transfer =
      transfer_status{L"C:\\Jogos\\Vornaxel RPG\\data.zip", 20 * 1048576, 5 * 1048576, 2 * 1048576};
  const row table[] = {
      {"hashing", hashing(47), L"47 % - C:\\Jogos\\Vornaxel RPG\\data.zip", 47},
      {"a file of unknown size", unknown_size, L"C:\\Jogos\\Vornaxel RPG\\data.zip", 0},
      {"the first check", first, L"", 0},
      {"one entry walked", walking, L"1 entrada - C:\\dados", 100},
      {"entries walked", many, L"1234 entradas - C:\\dados", 100},
      {"a download", downloading,
       L"Baixando: 5,0 de 20,0 MiB (25 %), 2,0 MiB/s - C:\\Jogos\\Vornaxel RPG\\data.zip", 25},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(progress_line(r.view), r.line);
    EXPECT_EQ(bar_position(r.view), r.bar);
  }
}

}  // namespace
