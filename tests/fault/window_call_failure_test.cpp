#include <gtest/gtest.h>
#include <windows.h>

#include <cderr.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diagnostic/mending/repair_text.h"
#include "diagnostic/mending/repairable.h"
#include "diagnostic/mending/restore/restorable.h"
#include "diagnostic/report/inspection.h"
#include "diagnostic/window/diagnostic_window.h"
#include "diagnostic/window/face.h"
#include "tests/fault/repair_loop.h"
#include "tests/fault/run_checks.h"
#include "tests/support/fake_release_server.h"
#include "tests/support/fixture_files.h"

// Whole runs of the window's face in-process, made and driven without an X
// display, with each of its platform calls failed in turn: the window's
// (`ui`) wherever they are made, and the rest of those it makes on its own
// thread (its work's thread, the launcher's start, the saved report); the
// work's own calls, the checks' and the repair's, have loops of their own.
//
// Wine makes windows without a display on a desktop whose display driver is
// "null": the test starts Wine's explorer for a desktop of its own with it
// (explorer /desktop=name,size,null), and makes every window there. A window
// of the test's own keeps the desktop for as long as the test runs.
//
// Each run is made to go the same way every time, so that its nth call is
// the same call: the work's thread is made suspended, and runs whole, its
// window's thread waiting, when the window has nothing left to do; the
// player's next step (a click, a key, closing the window) comes then too.
// What the processes that share the loop share under one Wine server (the
// foreground, the pointer, the clipboard) is kept from reaching the run:
// see keep_active, get_message and open_clipboard.
// A window with nothing left to do, no work to run and no step left, waits
// for a player who has closed it: the run hangs.

namespace {

const wchar_t* const class_name = L"VornaxelDiagnostico";

// The points this process takes: the nth call of each run where
// (n - 1) % parts == part, from VORNAXEL_WINDOW_FAULT_SHARE ("part/parts"),
// so that CTest may run the loop in several processes at once.
struct share {
  std::size_t part = 0, parts = 1;
};
share this_share() {
  share s;
  wchar_t text[32] = L"";
  if (::GetEnvironmentVariableW(L"VORNAXEL_WINDOW_FAULT_SHARE", text, 32) &&
      std::swscanf(text, L"%zu/%zu", &s.part, &s.parts) == 2 && s.parts > 0 && s.part < s.parts)
    return s;
  return share{};
}

// The desktop of this process's share, one for each share that runs at once.
std::wstring desktop_name() {
  return L"vornaxel-window-faults-" + std::to_wstring(this_share().part);
}

// The controls the player uses, by the IDs the window gives them.
enum control : int {
  heading = 100,
  report = 120,
  repair = 200,
  confirm = 201,
  back = 202,
  cancel = 203,
  play = 204,
  copy = 210,
  save = 211,
  close_button = 212,
};

// The name of the calling thread's desktop.
std::wstring desktop_of_this_thread() {
  wchar_t name[256] = L"";
  DWORD length = 0;
  ::GetUserObjectInformationW(::GetThreadDesktop(::GetCurrentThreadId()), UOI_NAME, name,
                              sizeof name, &length);
  return name;
}

// A window on the desktop for as long as the test runs: Wine's explorer
// ends a desktop that holds none.
class desktop_keeper {
 public:
  desktop_keeper() {
    ready_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = ::CreateThread(nullptr, 0, keep, this, 0, &thread_id_);
    ::WaitForSingleObject(ready_, 30000);
  }
  ~desktop_keeper() {
    ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    ::WaitForSingleObject(thread_, 30000);
    ::CloseHandle(thread_);
    ::CloseHandle(ready_);
  }
  desktop_keeper(const desktop_keeper&) = delete;
  desktop_keeper& operator=(const desktop_keeper&) = delete;

  bool kept() const { return kept_; }

 private:
  static DWORD WINAPI keep(LPVOID parameter) {
    auto* self = static_cast<desktop_keeper*>(parameter);
    const HWND keeper =
        ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    self->kept_ = keeper != nullptr;
    ::SetEvent(self->ready_);
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    if (keeper) ::DestroyWindow(keeper);
    return 0;
  }

  HANDLE ready_ = nullptr, thread_ = nullptr;
  DWORD thread_id_ = 0;
  bool kept_ = false;
};

// What the player does, in order, whenever the window has nothing left to do.
enum class act { work, click, key, close };
struct step {
  act what;
  int what_on = 0;  // the control clicked, the key pressed
};
struct scenario {
  const char* name;
  std::vector<step> steps;
};

// The run in progress, for the fakes behind the journal.
struct window_run {
  const test_installation* installation = nullptr;
  const std::vector<step>* steps = nullptr;
  std::size_t next = 0;
  syscall_journal* journal = nullptr;
  DWORD thread = 0;  // the window's
  std::wstring saved_to;
  std::wstring offer_question, offer_lines;  // what Reparar must show before Confirmar
  struct held_work {
    DWORD id;
    HANDLE handle;  // the test's own
    bool ran;
  };
  std::vector<held_work> held;
  bool hung = false;
  // The window's thread is in the system's hands: taking its messages, and
  // with them those sent from elsewhere (see get_message).
  bool with_the_system = false;
  // The run's own clipboard (see open_clipboard).
  bool clipboard_open = false;
  HANDLE clipboard_data = nullptr;
  std::optional<std::size_t> confirmed_at;  // calls made when Confirmar was clicked
  bool confirmed_unseen = false;            // clicked while the offer was not shown
};
window_run* now = nullptr;

// The diagnostic's window on the window's thread, if any.
HWND main_window() {
  HWND found = nullptr;
  ::EnumThreadWindows(
      now->thread,
      [](HWND window, LPARAM l) WINAPI -> BOOL {
        wchar_t name[64] = L"";
        ::GetClassNameW(window, name, 64);
        if (std::wstring(name) != class_name) return TRUE;
        *reinterpret_cast<HWND*>(l) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Runs the work's thread held since it was made, whole, while the window's
// thread waits: false when none is held.
bool run_held_work(DWORD only = 0) {
  for (window_run::held_work& work : now->held) {
    if (work.ran || (only && work.id != only)) continue;
    work.ran = true;
    ::ResumeThread(work.handle);
    ::WaitForSingleObject(work.handle, INFINITE);
    return true;
  }
  return false;
}

bool usable(HWND control) {
  return control && ::IsWindowVisible(control) && ::IsWindowEnabled(control);
}

std::wstring text_of(HWND control) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), text.size())));
  return text;
}

// The player's next step that the window allows: false when none is left.
bool take_next_step() {
  const HWND window = main_window();
  while (now->next < now->steps->size()) {
    const step s = (*now->steps)[now->next++];
    switch (s.what) {
      case act::work:
        if (run_held_work()) return true;
        break;
      case act::click: {
        const HWND control = window ? ::GetDlgItem(window, s.what_on) : nullptr;
        // As a player: only what shows, and takes a click.
        if (!usable(control)) break;
        if (s.what_on == confirm) {
          now->confirmed_at = now->journal->calls().size();
          now->confirmed_unseen = text_of(::GetDlgItem(window, heading)) != now->offer_question ||
                                  text_of(::GetDlgItem(window, report)) != now->offer_lines;
        }
        ::PostMessageW(control, BM_CLICK, 0, 0);
        return true;
      }
      case act::key: {
        const HWND focus = ::GetFocus();
        if (!focus) break;
        ::PostMessageW(focus, WM_KEYDOWN, static_cast<WPARAM>(s.what_on), 1);
        ::PostMessageW(focus, WM_KEYUP, static_cast<WPARAM>(s.what_on), 0xC0000001);
        return true;
      }
      case act::close:
        if (!window) break;
        ::PostMessageW(window, WM_CLOSE, 0, 0);
        return true;
    }
  }
  // Last, the window's close box, as long as there is a window.
  if (now->next == now->steps->size() && window) {
    ++now->next;
    ::PostMessageW(window, WM_CLOSE, 0, 0);
    return true;
  }
  return run_held_work();
}

// What the pointer does on its own: the desktops of the processes that
// share the loop share Wine's pointer too, and the player here uses none.
bool pointer_message(UINT message) {
  return (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) || message == WM_MOUSEHOVER ||
         message == WM_MOUSELEAVE || message == WM_NCMOUSEHOVER || message == WM_NCMOUSELEAVE;
}

// The fakes behind the journal's wrappers.
BOOL WINAPI get_message(LPMSG message, HWND window, UINT first, UINT last) {
  for (;;) {
    // What the system sends the window while it takes its messages comes
    // from outside the run, when it likes: the pointer's hit tests, what
    // the other processes' windows set off. The window answers it as it
    // would, and none of it is counted or failed.
    now->with_the_system = true;
    // The program draws nothing of its own, and what its controls draw is
    // not waited for: under the null driver Wine still draws each into
    // memory, most of the time of a run.
    if (const HWND main = main_window())
      ::RedrawWindow(main, nullptr, nullptr,
                     RDW_VALIDATE | RDW_NOERASE | RDW_NOFRAME | RDW_ALLCHILDREN);
    // Taken without waiting: a message seen waiting may yet be dropped
    // when taken (the pointer's, when the window under it changed), and a
    // GetMessageW would then wait for a player who never comes.
    const bool got = ::PeekMessageW(message, window, first, last, PM_REMOVE);
    now->with_the_system = false;
    if (got) {
      if (pointer_message(message->message)) continue;
      // Drawn elsewhere while its messages were taken: not waited for either.
      if (message->message == WM_PAINT) {
        ::ValidateRect(message->hwnd, nullptr);
        continue;
      }
      return message->message == WM_QUIT ? 0 : 1;
    }
    if (take_next_step()) continue;
    // Nothing left for it to do, and it has not ended.
    now->hung = true;
    if (const HWND main = main_window())
      ::DestroyWindow(main);
    else
      ::PostQuitMessage(1);
  }
}

HANDLE WINAPI create_thread(LPSECURITY_ATTRIBUTES security, SIZE_T stack,
                            LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                            LPDWORD id) {
  if (::GetCurrentThreadId() != now->thread)
    return real_os.CreateThread(security, stack, start, parameter, flags, id);
  DWORD made = 0;
  const HANDLE thread =
      real_os.CreateThread(security, stack, start, parameter, flags | CREATE_SUSPENDED, &made);
  if (id) *id = made;
  HANDLE own = nullptr;
  if (thread && ::DuplicateHandle(::GetCurrentProcess(), thread, ::GetCurrentProcess(), &own, 0,
                                  FALSE, DUPLICATE_SAME_ACCESS))
    now->held.push_back({made, own, false});
  return thread;
}

DWORD WINAPI wait_for(HANDLE object, DWORD ms) {
  // Waiting for a held thread: it runs first.
  if (::GetCurrentThreadId() == now->thread) run_held_work(::GetThreadId(object));
  return real_os.WaitForSingleObject(object, ms);
}

HANDLE WINAPI no_standard_handle(DWORD) { return nullptr; }

BOOL WINAPI no_parent_console(DWORD) {
  ::SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

// The clipboard is the window station's, which the processes that share
// the loop share too: one's copy would find it held by another's, and the
// owner of what was copied would hear it go when another copies. Each run
// has one of its own, which keeps what it is given until the next copy or
// the run's end. A real copy is checked under Xvfb.
BOOL WINAPI open_clipboard(HWND) {
  if (now->clipboard_open) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  now->clipboard_open = true;
  return TRUE;
}

void drop_clipboard_data() {
  if (now->clipboard_data) ::GlobalFree(std::exchange(now->clipboard_data, nullptr));
}

BOOL WINAPI empty_clipboard() {
  if (!now->clipboard_open) {
    ::SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  drop_clipboard_data();
  return TRUE;
}

HANDLE WINAPI set_clipboard_data(UINT, HANDLE data) {
  if (!now->clipboard_open) {
    ::SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  drop_clipboard_data();
  now->clipboard_data = data;
  return data;
}

BOOL WINAPI close_clipboard() {
  if (!std::exchange(now->clipboard_open, false)) {
    ::SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI save_dialog(LPOPENFILENAMEW dialog) {
  const std::wstring& path = now->saved_to;
  if (path.size() >= dialog->nMaxFile) return FALSE;
  path.copy(dialog->lpstrFile, path.size());
  dialog->lpstrFile[path.size()] = L'\0';
  return TRUE;
}

DWORD WINAPI dialog_error() {
  // The dialog that could not be made says so.
  const std::vector<os_call>& calls = now->journal->calls();
  for (auto call = calls.rbegin(); call != calls.rend(); ++call)
    if (call->entry == os_entry::GetSaveFileNameW) return call->failed ? CDERR_DIALOGFAILURE : 0;
  return 0;
}

// Counted for failing: the window's calls, and whatever else its thread calls.
bool window_call(const os_call& call) {
  if (call.thread == now->thread && now->with_the_system) return false;
  return is_window_entry(call.entry) || call.thread == now->thread;
}

// The ends of a run that matter, as read once it is over.
struct run_outcome {
  DWORD window_thread = 0;
  int exit_code = -1;
  bool ended = false;
  bool hung = false;
  std::size_t counted = 0;
  std::vector<os_call> calls;
  std::vector<std::string> handle_faults;
  std::optional<std::size_t> confirmed_at;
  bool confirmed_unseen = false;
  bool work_outlived = false;  // a work's thread still ran when the window had ended
};

// Refuses the window's thread every activation but that of a window of its
// own. Wine 8 has one foreground for all its desktops: each window of the
// processes that share the loop would take it from the others' when it
// opens, and when each next takes focus; their activations, and what they
// redraw, would come at any call.
LRESULT CALLBACK keep_active(int code, WPARAM w, LPARAM l) {
  if (code == HCBT_ACTIVATE) {
    const HWND to = reinterpret_cast<HWND>(w);
    if (!to || ::GetWindowThreadProcessId(to, nullptr) != ::GetCurrentThreadId()) return 1;
  }
  return ::CallNextHookEx(nullptr, code, w, l);
}

DWORD WINAPI run_player_face(LPVOID parameter) {
  const HHOOK hook = ::SetWindowsHookExW(WH_CBT, keep_active, nullptr, ::GetCurrentThreadId());
  // As the image's entry: the console's face when started from one, else the window.
  *static_cast<int*>(parameter) = console_face_wanted() ? -2 : run_window();
  if (hook) ::UnhookWindowsHookEx(hook);
  return 0;
}

// One run of `s` with its nth counted call failed (none for 0).
run_outcome run_scenario(const test_installation& installation, const scenario& s,
                         const diagnosis& done, std::size_t n) {
  window_run run;
  run.installation = &installation;
  run.steps = &s.steps;
  run.saved_to = installation.install_dir() + L"\\..\\relatorio salvo.txt";
  const std::vector<repair_item> items = repairable_entries(done.found);
  const std::vector<restore_item> restores = restorable_files(done.found);
  run.offer_question = repair_question(items, restores);
  run.offer_lines = repair_offer_lines(items, restores);
  now = &run;

  run_outcome outcome;
  int exit_code = -1;
  {
    syscall_journal journal;
    run.journal = &journal;
    installation.feed(journal, L"");
    journal.fake_system_call<&syscall_table::GetStdHandle>(no_standard_handle);
    journal.fake_system_call<&syscall_table::CreateThread>(create_thread);
    journal.fake_system_call<&syscall_table::WaitForSingleObject>(wait_for);
    journal.fake_window_call<&window_table::AttachConsole>(no_parent_console);
    journal.fake_window_call<&window_table::GetMessageW>(get_message);
    journal.fake_window_call<&window_table::GetSaveFileNameW>(save_dialog);
    journal.fake_window_call<&window_table::OpenClipboard>(open_clipboard);
    journal.fake_window_call<&window_table::EmptyClipboard>(empty_clipboard);
    journal.fake_window_call<&window_table::SetClipboardData>(set_clipboard_data);
    journal.fake_window_call<&window_table::CloseClipboard>(close_clipboard);
    journal.fake_window_call<&window_table::CommDlgExtendedError>(dialog_error);
    journal.fail_call(n, window_call);

    // The window's thread is known before it makes its first call.
    const HANDLE thread =
        ::CreateThread(nullptr, 0, run_player_face, &exit_code, CREATE_SUSPENDED, &run.thread);
    ::ResumeThread(thread);
    outcome.ended = ::WaitForSingleObject(thread, 120000) == WAIT_OBJECT_0;
    if (!outcome.ended) {
      // A run that hangs where this test cannot see it: nothing after it can be trusted.
      std::fprintf(stderr,
                   "%s: the window's run with call %zu failed did not end within 2 minutes\n",
                   s.name, n);
      // Where it stands: its last calls, on the window's thread or another.
      const std::vector<os_call> calls = journal.calls();
      for (std::size_t i = calls.size() > 20 ? calls.size() - 20 : 0; i < calls.size(); ++i)
        std::fprintf(stderr, "  call %zu %s %ls%s%s\n", i + 1, entry_name(calls[i].entry),
                     calls[i].path.c_str(),
                     calls[i].thread == run.thread ? "" : " (another thread)",
                     calls[i].failed ? " (failed)" : "");
      std::fflush(stderr);
      ::ExitProcess(3);
    }
    ::CloseHandle(thread);
    for (window_run::held_work& work : run.held) {
      // Left to run on past the window, over what the window had: here it
      // never runs, and the process's end takes it.
      if (!work.ran) outcome.work_outlived = true;
      ::CloseHandle(work.handle);
    }
    drop_clipboard_data();
    outcome.counted = journal.counted_calls();
    outcome.calls = journal.calls();
    outcome.handle_faults = journal.handle_faults();
  }
  // For the next run; registered without its module when that could not be read.
  ::UnregisterClassW(class_name, ::GetModuleHandleW(nullptr));
  ::UnregisterClassW(class_name, nullptr);
  outcome.window_thread = run.thread;
  outcome.exit_code = exit_code;
  outcome.hung = run.hung;
  outcome.confirmed_at = run.confirmed_at;
  outcome.confirmed_unseen = run.confirmed_unseen;
  now = nullptr;
  return outcome;
}

// The counted calls of a run, in order.
std::vector<const os_call*> counted_calls(const run_outcome& run) {
  std::vector<const os_call*> counted;
  for (const os_call& call : run.calls)
    if (call.counted) counted.push_back(&call);
  return counted;
}

// The calls that change the installation or ask the network for something:
// the mending's.
bool mends(const os_call& call) {
  return call.entry == os_entry::SHFileOperationW || call.entry == os_entry::WinHttpOpen;
}

// An installation with one thing of each kind to mend: a loose file to move
// to the bin, and a release file to download again.
const wchar_t* const loose_file = L"init.lua";
const wchar_t* const altered_file = L"LICENSE";

void break_installation(const test_installation& installation) {
  const std::wstring& install = installation.install_dir();
  for (const std::wstring& name : names_in(install))
    if (name.rfind(L"vornaxel-restore-", 0) == 0) remove_tree(install + L'\\' + name);
  write_file(install + L'\\' + loose_file, "-- um script\n");
  write_file(install + L'\\' + altered_file, "alterado");
  empty_trash();
}

// The loose file is in its place or in the bin, once; the release file the
// old one or the release's; no temporary file stays.
void expect_nothing_lost(const test_installation& installation) {
  const std::wstring& install = installation.install_dir();
  const std::multimap<std::string, std::wstring> trashed = trashed_items();
  const std::wstring loose = install + L'\\' + loose_file;
  EXPECT_EQ(exists(loose) + trashed.count(unix_path_of(loose)), 1u);
  const std::string altered = read_file(install + L'\\' + altered_file);
  EXPECT_TRUE(altered == "alterado" || altered == read_file(release_dir() + L'\\' + altered_file));
  for (const std::wstring& name : names_in(install))
    EXPECT_NE(name.rfind(L"vornaxel-restore-", 0), 0u) << "a temporary file stayed";
}

const std::vector<scenario>& scenarios() {
  static const std::vector<scenario> all = {
      {"checks, copy, save, repair declined twice, then confirmed, then Jogar",
       {{act::work},
        {act::click, copy},
        {act::click, save},
        {act::click, repair},
        {act::click, back},
        {act::click, repair},
        {act::key, VK_ESCAPE},
        {act::click, repair},
        {act::click, confirm},
        {act::work},
        {act::click, play}}},
      {"checks, repair answered with Enter, then confirmed and cancelled, then Fechar",
       {{act::work},
        {act::click, repair},
        {act::key, VK_RETURN},
        {act::click, repair},
        {act::click, confirm},
        {act::click, cancel},
        {act::work},
        {act::click, close_button}}},
      {"closed while the checks run", {{act::close}, {act::work}}},
  };
  return all;
}

// Fails the 1st, 2nd, ... call of each scenario in turn. At every point the
// calls up to the failed one are those of the run that nothing failed; the
// run ends, neither crashing nor waiting for a player who has closed it;
// nothing is moved or downloaded before Confirmar was clicked with the
// offer on show; every window, font, icon, device context, clipboard
// memory, thread and handle made is released once; no work outlives the
// window; nothing of the installation is lost; and the exit code is 0 only
// when the launcher would start the client, else 1.
TEST(WindowCallFailureLoop, EachFailedCallEndsTheRunWithNothingLeftAndNoMendingUnconfirmed) {
  ASSERT_EQ(desktop_of_this_thread(), desktop_name()) << "not on the desktop of the null driver";
  const desktop_keeper keeper;
  ASSERT_TRUE(keeper.kept()) << "no window on the desktop of the null driver";
  empty_trash();
  const test_installation installation;
  fake_release_server server;
  break_installation(installation);
  const diagnosis done = reported(installation);
  ASSERT_EQ(done.exit_code, 1);
  ASSERT_FALSE(repairable_entries(done.found).empty());
  ASSERT_FALSE(restorable_files(done.found).empty());
  const share taken = this_share();

  for (const scenario& s : scenarios()) {
    SCOPED_TRACE(s.name);
    break_installation(installation);
    const run_outcome untouched = run_scenario(installation, s, done, 0);
    ASSERT_FALSE(untouched.hung);
    for (const std::string& fault : untouched.handle_faults) ADD_FAILURE() << fault;
    ASSERT_FALSE(untouched.work_outlived);
    ASSERT_FALSE(untouched.confirmed_unseen);
    const std::vector<const os_call*> expected = counted_calls(untouched);

    loop_tally tally;
    std::size_t points = 0;
    const auto began = std::chrono::steady_clock::now();
    for (std::size_t n = 1 + taken.part; n <= expected.size(); n += taken.parts) {
      ++points;
      break_installation(installation);
      const run_outcome run = run_scenario(installation, s, done, n);
      ASSERT_GE(run.counted, n) << "the run made fewer calls than the untouched run";
      const os_call& failed = *expected[n - 1];
      SCOPED_TRACE("failing call " + std::to_string(n) + ", " + entry_name(failed.entry) + " " +
                   std::string(failed.path.begin(), failed.path.end()));
      const std::vector<const os_call*> made = counted_calls(run);
      const std::string differs = first_difference(made, expected, n);
      ASSERT_TRUE(differs.empty()) << differs;

      EXPECT_FALSE(run.hung) << "the window waited for a player who had closed it";
      EXPECT_FALSE(run.work_outlived) << "the work ran on after the window had ended";
      for (const std::string& fault : run.handle_faults) ADD_FAILURE() << fault;
      const auto mending = std::find_if(run.calls.begin(), run.calls.end(),
                                        [](const os_call& c) { return mends(c); });
      if (mending != run.calls.end()) {
        EXPECT_TRUE(run.confirmed_at &&
                    static_cast<std::size_t>(mending - run.calls.begin()) >= *run.confirmed_at)
            << "mended before Confirmar was clicked";
        EXPECT_FALSE(run.confirmed_unseen) << "mended after a Confirmar under another text";
      }
      expect_nothing_lost(installation);
      const int remains =
          inspect({installation.install_dir(), installation.user_data_dir()}).launcher_would_start()
              ? 0
              : 1;
      EXPECT_TRUE(run.exit_code == 1 || (run.exit_code == 0 && remains == 0))
          << "exit code " << run.exit_code << " where the launcher would "
          << (remains == 0 ? "start the client" : "refuse");

      const std::string where = entry_name(failed.entry);
      if (run.exit_code == 1) {
        tally.failed_the_run(where);
      } else {
        tally.went_on_at(where);
      }
      if (::testing::Test::HasFailure()) break;  // one point's messages say enough
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%s\n",
                tally
                    .report("window call-failure loop, points " + std::to_string(taken.part + 1) +
                                " + " + std::to_string(taken.parts) + "k of " +
                                std::to_string(expected.size()) + ": " + s.name,
                            seconds)
                    .c_str());
    EXPECT_EQ(tally.points(), points) << "every call of the run must have been failed once";
    if (::testing::Test::HasFailure()) break;
  }
  empty_trash();
}

}  // namespace

// The test runs in a second process of its own, started on a desktop whose
// display driver is Wine's null one: a process takes its display driver
// from the desktop it first draws on, and the window's image draws at once
// (comctl32, bound at start, reads the screen as it loads).
int main(int argc, char** argv) {
  if (desktop_of_this_thread() == desktop_name()) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  std::wstring explorer =
      L"C:\\windows\\explorer.exe /desktop=" + desktop_name() + L",800x600,null";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(nullptr, explorer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &started)) {
    std::fprintf(stderr, "explorer did not start: error %lu\n", ::GetLastError());
    return 1;
  }
  // Its desktop is made once explorer waits for input.
  ::WaitForInputIdle(started.hProcess, 30000);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);

  std::wstring command_line = ::GetCommandLineW();
  std::wstring desktop = desktop_name();
  STARTUPINFOW on_desktop{};
  on_desktop.cb = sizeof on_desktop;
  on_desktop.lpDesktop = desktop.data();
  on_desktop.dwFlags = STARTF_USESTDHANDLES;
  on_desktop.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  on_desktop.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  on_desktop.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION test{};
  if (!::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &on_desktop, &test)) {
    std::fprintf(stderr, "the test did not start on its desktop: error %lu\n", ::GetLastError());
    return 1;
  }
  ::CloseHandle(test.hThread);
  ::WaitForSingleObject(test.hProcess, INFINITE);
  DWORD exit_code = 1;
  ::GetExitCodeProcess(test.hProcess, &exit_code);
  ::CloseHandle(test.hProcess);
  return static_cast<int>(exit_code);
}
