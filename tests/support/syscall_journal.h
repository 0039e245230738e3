#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "os/network_calls.h"
#include "os/syscalls.h"
#include "os/window_calls.h"

// The entries of the syscall table, in table order.
// clang-format off
#define VORNAXEL_SYSCALL_ENTRIES(X)                                                             \
  X(GetCommandLineW) X(CommandLineToArgvW) X(LocalFree) X(GetModuleFileNameW)                   \
  X(GetFileAttributesW) X(CreateFileW) X(ReadFile) X(CloseHandle) X(FindFirstFileW)             \
  X(FindNextFileW) X(FindClose) X(CreateProcessW) X(SHGetFolderPathW)                           \
  X(BCryptOpenAlgorithmProvider) X(BCryptGetProperty) X(BCryptCreateHash) X(BCryptHashData)     \
  X(BCryptFinishHash) X(BCryptDestroyHash) X(BCryptCloseAlgorithmProvider) X(MessageBoxW)         \
  X(GetLastError) X(FormatMessageW) X(GetFullPathNameW) X(GetStdHandle) X(GetConsoleMode)       \
  X(WriteConsoleW) X(WideCharToMultiByte) X(WriteFile) X(GetConsoleProcessList) X(ReadConsoleW) \
  X(SHFileOperationW) X(GetTickCount64) X(GetFileAttributesExW) X(GetConsoleScreenBufferInfo)  \
  X(GetFileType) X(GetFileInformationByHandle) X(GetFinalPathNameByHandleW)                     \
  X(GetFileInformationByHandleEx) X(GetEnvironmentVariableW)                                    \
  X(GetDiskFreeSpaceExW) X(SetFilePointerEx) X(SetEndOfFile) X(FlushFileBuffers)                \
  X(SetFileInformationByHandle) X(DeleteFileW) X(SetConsoleCtrlHandler) X(GlobalFree)         \
  X(CreateThread) X(WaitForSingleObject) X(CreateMutexW)
// The entries of the network table, in table order.
#define VORNAXEL_NETWORK_ENTRIES(X)                                                             \
  X(WinHttpOpen) X(WinHttpCloseHandle) X(WinHttpSetOption) X(WinHttpSetTimeouts)                \
  X(WinHttpGetIEProxyConfigForCurrentUser) X(WinHttpCrackUrl) X(WinHttpConnect)                 \
  X(WinHttpOpenRequest) X(WinHttpAddRequestHeaders) X(WinHttpSendRequest)                       \
  X(WinHttpReceiveResponse) X(WinHttpQueryHeaders) X(WinHttpQueryOption) X(WinHttpReadData)     \
  X(CertGetCertificateChain) X(CertVerifyCertificateChainPolicy) X(CertFreeCertificateChain)    \
  X(CertFreeCertificateContext)
// The entries of the window table, in table order (GetWindowLongPtrW and
// SetWindowLongPtrW are GetWindowLongW and SetWindowLongW on 32-bit Windows).
#define VORNAXEL_WINDOW_ENTRIES(X)                                                              \
  X(AttachConsole) X(SetStdHandle) X(GetModuleHandleW) X(GetProcAddress)                        \
  X(InitCommonControlsEx) X(RegisterClassExW) X(CreateWindowExW) X(DefWindowProcW)              \
  X(DestroyWindow) X(ShowWindow) X(GetMessageW) X(IsDialogMessageW) X(TranslateMessage)         \
  X(DispatchMessageW) X(PostMessageW) X(SendMessageW) X(PostQuitMessage) X(SetWindowTextW)      \
  X(GetWindowLongPtrW) X(SetWindowLongPtrW) X(SetWindowPos) X(GetClientRect) X(GetWindowRect)   \
  X(AdjustWindowRectEx) X(EnableWindow) X(SetFocus) X(GetFocus) X(LoadImageW) X(LoadCursorW)    \
  X(DestroyIcon) X(GetDC) X(ReleaseDC) X(SystemParametersInfoW) X(GetSystemMetrics)             \
  X(GetDeviceCaps) X(CreateFontIndirectW) X(DeleteObject) X(OpenClipboard) X(EmptyClipboard)    \
  X(SetClipboardData) X(CloseClipboard) X(GlobalAlloc) X(GlobalLock) X(GlobalUnlock)            \
  X(GetSaveFileNameW) X(CommDlgExtendedError)
// clang-format on

enum class os_entry {
#define VORNAXEL_ENTRY_ENUM(name) name,
  VORNAXEL_SYSCALL_ENTRIES(VORNAXEL_ENTRY_ENUM) VORNAXEL_NETWORK_ENTRIES(VORNAXEL_ENTRY_ENUM)
      VORNAXEL_WINDOW_ENTRIES(VORNAXEL_ENTRY_ENUM)
#undef VORNAXEL_ENTRY_ENUM
};

const char* entry_name(os_entry entry);
// Whether the entry is one of the window table's.
bool is_window_entry(os_entry entry);

enum class handle_kind {
  argument_array,
  file,
  find,
  algorithm_provider,
  hash,
  process,
  thread,
  mutex,
  internet,
  certificate,
  certificate_chain,
  // The window's: released in any order, a window with every window below it.
  window,
  font,
  icon,
  device_context,
  global_memory,
  clipboard  // open from OpenClipboard to CloseClipboard
};

const char* kind_name(handle_kind kind);

// One call the launcher made through `os`, or the diagnostic through `net` or `ui`.
struct os_call {
  os_entry entry{};
  DWORD thread = 0;             // the thread that made it
  bool counted = false;         // counted by fail_call()'s filter, or by none
  bool failed = false;          // made to fail by fail_call()
  std::size_t open_before = 0;  // handles open when the call was made
  std::wstring path;  // the path given to GetFileAttributesW, CreateFileW, FindFirstFileW,
                      // GetFileAttributesExW, and the first one SHFileOperationW was given;
                      // the address given to WinHttpCrackUrl, the path to DeleteFileW; what a
                      // window call is about: the class and text of CreateWindowExW, the
                      // message of SendMessageW, PostMessageW, DefWindowProcW,
                      // DispatchMessageW and IsDialogMessageW, the text of SetWindowTextW
  std::vector<const void*> handles;     // acquired (a process before its thread) or released
  const void* object_buffer = nullptr;  // the memory BCryptCreateHash was given for the hash object
};

// An allocation or free that a replaced operator new/delete reported.
struct memory_event {
  bool freed;
  const void* pointer;
  std::size_t calls_before;  // calls journaled when it happened
};

// A CreateProcessW that succeeded, with the arguments it was given.
struct client_start {
  std::wstring application;
  std::wstring command_line;
  std::wstring current_directory;
  bool security_attributes_null;
  bool inherit_handles;
  DWORD creation_flags;
  bool environment_null;
  DWORD startup_size;
  bool startup_rest_zero;  // every field of STARTUPINFOW but its size is zero
};

struct message_box {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT style;
};

// Journals every call the launcher makes through `os`, and the diagnostic
// through `net` and `ui`, while it lives: on construction it puts a
// recording wrapper in every entry of the three tables, on destruction it
// puts back what was there. Calls pass on to the table it found (normally
// the real API) unless a fake below replaces that entry.
//
// fail_call(n) fails the nth call journaled, whatever its entry, with that
// entry's failure value: INVALID_HANDLE_VALUE (CreateFileW, FindFirstFileW),
// FALSE (ReadFile, FindNextFileW, CreateProcessW), 0 (GetModuleFileNameW),
// INVALID_FILE_ATTRIBUTES (GetFileAttributesW), STATUS_UNSUCCESSFUL (BCrypt*),
// E_FAIL (SHGetFolderPathW), NULL (CommandLineToArgvW), DE_ACCESSDENIEDSRC
// (0x78, SHFileOperationW, which then moves nothing), WAIT_FAILED
// (WaitForSingleObject), -1 (GetMessageW). The failed call does
// not reach the system, and leaves ERROR_GEN_FAILURE as the thread's last
// error, as a real failure leaves an error of its own (a failed FindNextFileW
// must not read as ERROR_NO_MORE_FILES left by an earlier listing); with
// these readings for calls that have no failure of their own:
//  - GetCommandLineW: returns an empty command line (it cannot fail for real);
//  - a release (CloseHandle, FindClose, LocalFree, BCryptDestroyHash,
//    BCryptCloseAlgorithmProvider, GlobalFree): the handle is released all
//    the same, so the test process keeps nothing open, and the call reports
//    failure (FALSE, STATUS_UNSUCCESSFUL, or LocalFree and GlobalFree
//    returning their argument). For the handle checks the handle counts as
//    released;
//  - MessageBoxW: no box, returns 0;
//  - the diagnostic's own calls return 0, FALSE or null: GetLastError "no
//    error", FormatMessageW no text, GetStdHandle no handle, GetTickCount64
//    a clock that stands at 0, GetFileType FILE_TYPE_UNKNOWN, every WinHTTP
//    and certificate call its failure (FALSE, null);
//  - the network's releases (WinHttpCloseHandle, CertFreeCertificateChain,
//    CertFreeCertificateContext) release all the same, as the others do;
//  - the window's calls return 0, FALSE or null: a window, a control, a
//    font, an icon, a device context or memory not made, a message not sent
//    or not posted (SendMessageW, PostMessageW), a text not set; the window's
//    releases (DestroyWindow, DestroyIcon, ReleaseDC, DeleteObject,
//    CloseClipboard, GlobalUnlock) release all the same and report failure;
//    and the calls that cannot fail on what exists are made all the same,
//    with the result a failure would give where they have one:
//    DefWindowProcW and DispatchMessageW return 0, ShowWindow FALSE (its
//    result is the window's visibility before, never a failure),
//    PostQuitMessage and CommDlgExtendedError as made.
//
// fail_call(n, counted) counts only the calls for which `counted` is true,
// and fails the nth of them; counted_calls() tells how many there were.
//
// Handles: an acquisition is journaled when the acquiring call succeeds, a
// release whenever a release call is made. handle_faults() lists each release
// of a handle that is not the most recently acquired one still open (the
// window's objects, released in any order, left out), of a handle never
// created (null, INVALID_HANDLE_VALUE, never acquired or already released),
// by the wrong function, and each handle still open. A window's
// DestroyWindow releases every window made below it, and so does a
// CreateWindowExW that fails after its window's WM_CREATE made some; memory that
// SetClipboardData takes is the clipboard's from then on; an icon loaded
// with LR_SHARED, and a cursor, belong to the system and are not counted.
//
// Only one journal may live at a time.
class syscall_journal {
 public:
  syscall_journal();
  ~syscall_journal();
  syscall_journal(const syscall_journal&) = delete;
  syscall_journal& operator=(const syscall_journal&) = delete;

  // The inputs of a whole run, replaced in-process.
  void fake_command_line(std::wstring command_line);
  void fake_module_path(std::wstring path);       // GetModuleFileNameW(NULL, ...)
  void fake_roaming_folder(std::wstring folder);  // SHGetFolderPathW(CSIDL_APPDATA)
  void fake_client_start();  // CreateProcessW hands out fake handles; CloseHandle accepts them
  void fake_message_box();   // returns IDOK at once

  // Fails the nth call (from 1) counted since construction; 0 fails none.
  void fail_call(std::size_t n) { fail_call(n, nullptr); }
  using call_filter = bool (*)(const os_call&);
  void fail_call(std::size_t n, call_filter counted) {
    fail_at_ = n;
    counted_ = counted;
  }
  std::size_t counted_calls() const { return counted_calls_; }

  // Puts `fake` behind the wrapper of a window entry, as the fakes above
  // stand behind theirs; it may call real_ui.
  template <auto Member, typename Fake>
  void fake_window_call(Fake fake) {
    next_ui_.*Member = fake;
  }
  // The same for an entry of the syscall table; it may call real_os.
  template <auto Member, typename Fake>
  void fake_system_call(Fake fake) {
    next_.*Member = fake;
  }

  const std::vector<os_call>& calls() const { return calls_; }
  const std::vector<client_start>& client_starts() const { return client_starts_; }
  const std::vector<message_box>& message_boxes() const { return message_boxes_; }
  const std::vector<memory_event>& memory() const { return memory_; }
  std::size_t open_handles() const { return open_.size(); }
  std::vector<std::string> handle_faults() const;

  // For a replaced operator new/delete: the journal in place, if any, and
  // whether the allocation comes from a journal's own bookkeeping (which is
  // no allocation of the launcher's and must not be counted or noted).
  static syscall_journal* active() { return active_; }
  static bool in_bookkeeping() { return bookkeeping_depth_ > 0; }
  void note_allocation(void* pointer);
  void note_free(void* pointer);

 private:
  struct open_handle {
    const void* value;
    handle_kind kind;
    std::size_t call;
    const void* parent = nullptr;  // a window's parent window
  };
  struct bookkeeping;

  template <os_entry, auto, typename>
  friend struct hook;
  friend struct fakes;

  template <os_entry Id, auto Member, typename R, typename... A>
  R through(A... args);
  template <auto Member>
  auto& next_table();
  std::size_t begin_call(os_entry entry);
  void acquired(std::size_t call, handle_kind kind, const void* value,
                const void* parent = nullptr);
  void released(std::size_t call, const void* value);
  // A window destroyed with its parent (and the windows below it), or
  // memory the clipboard took: the open handle of that value and kind.
  void gone(const void* value, handle_kind kind);
  // A CreateWindowExW that failed once the window was made (its WM_CREATE
  // refused it): the system destroyed it with the windows made below it.
  void unmade(std::size_t call);
  void fault(std::size_t call, const std::string& what);

  syscall_table saved_;                 // what `os` held before, put back on destruction
  syscall_table next_;                  // where each call goes on to: saved_ or a fake
  network_table saved_net_, next_net_;  // the same for `net`
  window_table saved_ui_, next_ui_;     // and for `ui`
  std::size_t fail_at_ = 0;
  call_filter counted_ = nullptr;
  std::size_t counted_calls_ = 0;

  std::vector<os_call> calls_;
  std::vector<client_start> client_starts_;
  std::vector<message_box> message_boxes_;
  std::vector<memory_event> memory_;
  std::vector<open_handle> open_;
  std::set<const void*> ever_acquired_;
  std::vector<std::string> faults_;

  std::wstring command_line_;
  std::wstring module_path_;
  std::wstring roaming_folder_;
  std::set<const void*> fake_handles_open_;
  unsigned fake_starts_ = 0;

  static syscall_journal* active_;
  static int bookkeeping_depth_;
};
