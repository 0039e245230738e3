/*
 * Puts a recording wrapper in place of each entry of the global call tables os, net and ui, so
 * that a test can see the calls, make a chosen one fail and check how handles are released. A call
 * goes from the table through hook::call to syscall_journal::through, which opens a record, notes
 * arguments and then either returns a failure or forwards to the next_ tables, where fakes may
 * sit. Handles gained and given up are kept in open_, and breaches of the release rules go to
 * faults_. The wrappers reach the journal through the static active_, so one journal at a time can
 * be in place, from its constructor to its destructor.
 */
#include "tests/support/syscall_journal.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <tuple>
#include <type_traits>

namespace {

// The top bit makes this negative as a signed NTSTATUS, so a test for `status >= 0` takes it as a
// failure.
constexpr NTSTATUS status_unsuccessful = static_cast<NTSTATUS>(0xC0000001L);
// The shell's own code for "access denied at the source", which SHFileOperationW returns.
constexpr int de_access_denied_source = 0x78;
// A failed GetCommandLineW gives this empty string rather than null. It is static and writable
// because the caller gets a non-const pointer that must outlive the call.
wchar_t empty_command_line[1] = {};

// Fake client handles sit far above the small values the system hands out.
constexpr std::uintptr_t fake_handle_base = 0xFA000000u;
// The range is half open, 0xFA000000 up to but not including 0xFB000000, and its upper end still
// fits in 32 bits.
bool is_fake_handle(const void* value) {
  const auto bits = reinterpret_cast<std::uintptr_t>(value);
  return bits >= fake_handle_base && bits < fake_handle_base + 0x01000000u;
}

// The clipboard, while this program has it open, as the journal counts it.
const void* const clipboard_held = reinterpret_cast<const void*>(0xC11Bu);

// Each list entry expands to "+1", so a list of three names becomes 0 +1 +1 +1, which is 3.
#define VORNAXEL_ENTRY_COUNT(name) +1
constexpr std::size_t entry_count = 0 VORNAXEL_SYSCALL_ENTRIES(VORNAXEL_ENTRY_COUNT);
constexpr std::size_t network_entry_count = 0 VORNAXEL_NETWORK_ENTRIES(VORNAXEL_ENTRY_COUNT);
constexpr std::size_t window_entry_count = 0 VORNAXEL_WINDOW_ENTRIES(VORNAXEL_ENTRY_COUNT);
#undef VORNAXEL_ENTRY_COUNT
// The check holds while the table consists of function pointers alone. A field added to the table
// but not to its entry list would get no wrapper, and the sizes would then differ.
static_assert(sizeof(syscall_table) == entry_count * sizeof(void (*)()),
              "every entry of the syscall table needs a journal wrapper");
static_assert(sizeof(network_table) == network_entry_count * sizeof(void (*)()),
              "every entry of the network table needs a journal wrapper");
static_assert(sizeof(window_table) == window_entry_count * sizeof(void (*)()),
              "every entry of the window table needs a journal wrapper");

// Takes a pointer to member apart: &syscall_table::CloseHandle gives the function pointer type as
// `type` and syscall_table as `table`.
template <typename T>
struct member_of;
template <typename C, typename T>
struct member_of<T C::*> {
  using type = T;
  using table = C;
};

// These calls return an NTSTATUS, where zero means success, so a forced failure needs its own
// value instead of R{}.
constexpr bool is_bcrypt(os_entry e) {
  return e == os_entry::BCryptOpenAlgorithmProvider || e == os_entry::BCryptGetProperty ||
         e == os_entry::BCryptCreateHash || e == os_entry::BCryptHashData ||
         e == os_entry::BCryptFinishHash || e == os_entry::BCryptDestroyHash ||
         e == os_entry::BCryptCloseAlgorithmProvider;
}

// Calls that end the life of a handle. They are struck from open_ before they run, and the real
// call is made even when the journal makes them fail.
constexpr bool is_release(os_entry e) {
  return e == os_entry::CloseHandle || e == os_entry::FindClose || e == os_entry::LocalFree ||
         e == os_entry::BCryptDestroyHash || e == os_entry::BCryptCloseAlgorithmProvider ||
         e == os_entry::WinHttpCloseHandle || e == os_entry::CertFreeCertificateChain ||
         e == os_entry::CertFreeCertificateContext || e == os_entry::GlobalFree ||
         e == os_entry::DestroyWindow || e == os_entry::DestroyIcon || e == os_entry::ReleaseDC ||
         e == os_entry::DeleteObject || e == os_entry::CloseClipboard;
}

// The window's calls that cannot fail on what exists: a failure makes them
// all the same, and gives the result a failure would.
constexpr bool made_all_the_same(os_entry e) {
  return e == os_entry::DefWindowProcW || e == os_entry::DispatchMessageW ||
         e == os_entry::ShowWindow || e == os_entry::PostQuitMessage ||
         e == os_entry::CommDlgExtendedError || e == os_entry::GlobalUnlock;
}

// The window's objects: released in whatever order the program likes.
constexpr bool unordered(handle_kind kind) {
  // Kinds not listed here must be released in the reverse order of their acquisition, which
  // released() checks.
  return kind == handle_kind::window || kind == handle_kind::font || kind == handle_kind::icon ||
         kind == handle_kind::device_context || kind == handle_kind::global_memory ||
         kind == handle_kind::clipboard;
}

// What a release call releases: its first argument, but ReleaseDC's second
// and CloseClipboard's clipboard.
template <os_entry Id, typename Arguments>
const void* released_value(const Arguments& arg) {
  if constexpr (Id == os_entry::ReleaseDC)
    return std::get<1>(arg);
  else if constexpr (Id == os_entry::CloseClipboard)
    return clipboard_held;
  else
    return reinterpret_cast<const void*>(std::get<0>(arg));
}

// A class may be given as an atom, a 16-bit number in place of a pointer, which must not be read
// as text. Atom 0x8002 becomes "#32770".
std::wstring window_class_text(LPCWSTR name) {
  if (!name) return L"";
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(reinterpret_cast<std::uintptr_t>(name));
  return name;
}

// The number has at least four digits, so 0x10 becomes "message 0x0010". Ten characters of text,
// at most eight digits and the terminator fit in 24.
std::wstring message_text(UINT message) {
  wchar_t text[24];
  std::swprintf(text, 24, L"message 0x%04x", message);
  return text;
}

// Pairs each release function with the kinds it may release. same_space() takes the CloseHandle
// row as its definition of a kernel object, so a kind added there also shares the kernel's table
// of values.
bool releases(os_entry by, handle_kind kind) {
  switch (by) {
    case os_entry::CloseHandle:
      return kind == handle_kind::file || kind == handle_kind::process ||
             kind == handle_kind::thread || kind == handle_kind::mutex;
    case os_entry::FindClose: return kind == handle_kind::find;
    case os_entry::LocalFree: return kind == handle_kind::argument_array;
    case os_entry::BCryptDestroyHash: return kind == handle_kind::hash;
    case os_entry::BCryptCloseAlgorithmProvider: return kind == handle_kind::algorithm_provider;
    case os_entry::WinHttpCloseHandle: return kind == handle_kind::internet;
    case os_entry::CertFreeCertificateChain: return kind == handle_kind::certificate_chain;
    case os_entry::CertFreeCertificateContext: return kind == handle_kind::certificate;
    case os_entry::GlobalFree: return kind == handle_kind::global_memory;
    case os_entry::DestroyWindow: return kind == handle_kind::window;
    case os_entry::DestroyIcon: return kind == handle_kind::icon;
    case os_entry::ReleaseDC: return kind == handle_kind::device_context;
    case os_entry::DeleteObject: return kind == handle_kind::font;
    case os_entry::CloseClipboard: return kind == handle_kind::clipboard;
    default: return false;
  }
}

// Handles of different kinds may bear the same value: a find handle is a
// pointer into the heap, an icon a window-system handle, and under Wine the
// two have met. Only the system's kernel objects share one table of values.
bool same_space(handle_kind a, handle_kind b) {
  // A file and a thread both at 0x40 count as the same handle; a find handle and an icon both at
  // 0x40 do not.
  const auto kernel = [](handle_kind k) { return releases(os_entry::CloseHandle, k); };
  return a == b || (kernel(a) && kernel(b));
}

// Unsigned long has 32 bits on Windows, so eight digits are the most that appear, and a wider
// pointer shows its low half.
std::string hex(const void* value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(value)));
  return text;
}

}  // namespace

syscall_journal* syscall_journal::active_ = nullptr;
// A depth and not a flag, because scopes nest: a real call can run a window procedure that calls a
// wrapper again.
int syscall_journal::bookkeeping_depth_ = 0;

// Everything the journal does for itself inside a run, so that a counting
// operator new can leave it out.
struct syscall_journal::bookkeeping {
  // Each construction is matched by one destruction; a copy would lower the depth without having
  // raised it.
  bookkeeping() { ++bookkeeping_depth_; }
  ~bookkeeping() { --bookkeeping_depth_; }
  bookkeeping(const bookkeeping&) = delete;
  bookkeeping& operator=(const bookkeeping&) = delete;
};

// The wrapper installed in one entry: a stdcall function of the entry's own
// type that hands its arguments to the journal.
template <os_entry Id, auto Member, typename Fn = typename member_of<decltype(Member)>::type>
struct hook;
// The specialization splits the entry's function pointer type into its result and its parameters,
// so the wrapper has exactly the signature and calling convention that the table field needs.
template <os_entry Id, auto Member, typename R, typename... A>
struct hook<Id, Member, R(WINAPI*)(A...)> {
  static R WINAPI call(A... args) {
    return syscall_journal::active_->through<Id, Member, R, A...>(args...);
  }
};

// The table is chosen by the class the member belongs to. The return type is deduced, so the
// branches not taken must be discarded at compile time, or their different table types would
// clash.
template <auto Member>
auto& syscall_journal::next_table() {
  using table = typename member_of<decltype(Member)>::table;
  if constexpr (std::is_same_v<table, network_table>)
    return next_net_;
  else if constexpr (std::is_same_v<table, window_table>)
    return next_ui_;
  else
    return next_;
}

// The order matters: the record is opened first, arguments are noted, a handle being released is
// struck off, and then the call fails or is forwarded. Handles gained are added after the real
// call succeeds.
template <os_entry Id, auto Member, typename R, typename... A>
R syscall_journal::through(A... args) {
  // The scope lasts until the return, so it also covers the real call and whatever runs inside it.
  const bookkeeping scope;
  const auto arg = std::forward_as_tuple(args...);
  // The record is reached by index throughout, not by reference: a wrapper entered again during
  // the real call appends to calls_ and may move the records.
  const std::size_t index = begin_call(Id);
  const bool fail = calls_[index].failed;

  // What the call is about is copied before the call is made, so a call made to fail has it in its
  // record too.
  if constexpr (Id == os_entry::GetFileAttributesW || Id == os_entry::CreateFileW ||
                Id == os_entry::FindFirstFileW || Id == os_entry::GetFileAttributesExW)
    calls_[index].path = std::get<0>(arg);
  // pFrom is a list of names, each with its own terminator. The copy stops at the first, so
  // "a\0b\0\0" is recorded as "a".
  if constexpr (Id == os_entry::SHFileOperationW)
    calls_[index].path = std::get<0>(arg)->pFrom ? std::get<0>(arg)->pFrom : L"";
  if constexpr (Id == os_entry::WinHttpCrackUrl || Id == os_entry::DeleteFileW)
    calls_[index].path = std::get<0>(arg);
  // Class and title are joined by a space; a null title leaves the space at the end, as in "STATIC
  // ".
  if constexpr (Id == os_entry::CreateWindowExW)
    calls_[index].path =
        window_class_text(std::get<1>(arg)) + L" " + (std::get<2>(arg) ? std::get<2>(arg) : L"");
  if constexpr (Id == os_entry::SendMessageW || Id == os_entry::PostMessageW ||
                Id == os_entry::DefWindowProcW)
    calls_[index].path = message_text(std::get<1>(arg));
  if constexpr (Id == os_entry::DispatchMessageW)
    calls_[index].path = message_text(std::get<0>(arg)->message);
  if constexpr (Id == os_entry::IsDialogMessageW)
    calls_[index].path = message_text(std::get<1>(arg)->message);
  if constexpr (Id == os_entry::SetWindowTextW)
    calls_[index].path = std::get<1>(arg) ? std::get<1>(arg) : L"";
  // The box is noted before the choice to fail, so a box that was never shown is in the list as
  // well.
  if constexpr (Id == os_entry::MessageBoxW)
    message_boxes_.push_back({std::get<0>(arg), std::get<1>(arg) ? std::get<1>(arg) : L"",
                              std::get<2>(arg) ? std::get<2>(arg) : L"", std::get<3>(arg)});
  // The clipboard has no handle to pass, so clipboard_held stands for it in open_. Closing it
  // unopened gets a fault of its own and does not reach released().
  if constexpr (Id == os_entry::CloseClipboard) {
    if (std::none_of(open_.begin(), open_.end(),
                     [](const open_handle& h) { return h.value == clipboard_held; }))
      fault(index, "closed the clipboard, which it had not opened");
    else
      released(index, clipboard_held);
  } else if constexpr (is_release(Id)) {
    // This comes before the real call because the system may hand the value out again as soon as
    // it has it back, and acquired() would then report it as still open.
    released(index, released_value<Id>(arg));
  }
  if constexpr (Id == os_entry::BCryptCreateHash) calls_[index].object_buffer = std::get<2>(arg);
  // Taken before the call: the system may write into the command line.
  client_start start{};
  if constexpr (Id == os_entry::CreateProcessW) {
    // The binding must name all ten arguments; `information` is filled by the call and read only
    // after it.
    const auto& [application, command_line, process_security, thread_security, inherit, flags,
                 environment, directory, startup, information] = arg;
    // A zeroed structure with the caller's cb is compared byte by byte with the caller's own, so
    // the last field of `start` is true when nothing but cb was set. A null startup gives a cb of
    // 0 and false.
    STARTUPINFOW zero{};
    zero.cb = startup ? startup->cb : 0;
    start = {application ? application : L"",
             command_line ? command_line : L"",
             directory ? directory : L"",
             process_security == nullptr && thread_security == nullptr,
             inherit != FALSE,
             flags,
             environment == nullptr,
             zero.cb,
             startup && std::memcmp(startup, &zero, sizeof zero) == 0};
    (void)information;
  }

  auto& next = next_table<Member>();
  if (fail) {
    // The journal has already struck the handle off, so a release that is to fail still has to
    // happen, or the real object would leak. A failed CloseHandle thus closes the handle, sets the
    // error and returns FALSE.
    if constexpr (is_release(Id) || made_all_the_same(Id)) {
      if constexpr (std::is_void_v<R>) {
        (next.*Member)(args...);
        return;
      } else if constexpr (Id == os_entry::CommDlgExtendedError) {
        // The real code is returned even here, since zero from this function means that no error
        // occurred.
        return (next.*Member)(args...);
      } else {
        (void)(next.*Member)(args...);
      }
    }
    // Set after a real release call, which could overwrite it. A failing GetLastError leaves the
    // thread's error as it was and returns zero.
    if constexpr (Id != os_entry::GetLastError) SetLastError(ERROR_GEN_FAILURE);
    // R{} serves where null, FALSE or zero means failure; the rest need their own value. Zero from
    // GetMessageW means WM_QUIT, zero from WaitForSingleObject means the object was signaled, and
    // LocalFree and GlobalFree report failure by returning their argument.
    if constexpr (Id == os_entry::CreateFileW || Id == os_entry::FindFirstFileW)
      return INVALID_HANDLE_VALUE;
    else if constexpr (Id == os_entry::GetFileAttributesW)
      return INVALID_FILE_ATTRIBUTES;
    else if constexpr (Id == os_entry::SHGetFolderPathW)
      return E_FAIL;
    else if constexpr (is_bcrypt(Id))
      return status_unsuccessful;
    else if constexpr (Id == os_entry::GetCommandLineW)
      return empty_command_line;
    else if constexpr (Id == os_entry::LocalFree || Id == os_entry::GlobalFree)
      return std::get<0>(arg);
    else if constexpr (Id == os_entry::GetMessageW)
      return -1;
    else if constexpr (Id == os_entry::SHFileOperationW)
      return de_access_denied_source;
    else if constexpr (Id == os_entry::WaitForSingleObject)
      return WAIT_FAILED;
    else if constexpr (std::is_void_v<R>)
      return;
    else
      return R{};
  }

  if constexpr (std::is_void_v<R>) {
    (next.*Member)(args...);
    return;
  } else {
    const R result = (next.*Member)(args...);
    // These two report failure with INVALID_HANDLE_VALUE, not null, so a null result is passed on
    // and acquired() reports it.
    if constexpr (Id == os_entry::CreateFileW || Id == os_entry::FindFirstFileW) {
      if (result != INVALID_HANDLE_VALUE)
        acquired(index, Id == os_entry::CreateFileW ? handle_kind::file : handle_kind::find,
                 result);
    } else if constexpr (Id == os_entry::CreateThread) {
      if (result) acquired(index, handle_kind::thread, result);
    } else if constexpr (Id == os_entry::CreateMutexW) {
      if (result) acquired(index, handle_kind::mutex, result);
    } else if constexpr (Id == os_entry::CommandLineToArgvW) {
      if (result) acquired(index, handle_kind::argument_array, result);
    } else if constexpr (Id == os_entry::BCryptOpenAlgorithmProvider) {
      // The handle comes back through the first argument and is read only after a status that is
      // not negative.
      if (result >= 0) acquired(index, handle_kind::algorithm_provider, *std::get<0>(arg));
    } else if constexpr (Id == os_entry::BCryptCreateHash) {
      if (result >= 0) acquired(index, handle_kind::hash, *std::get<1>(arg));
    } else if constexpr (Id == os_entry::CreateProcessW) {
      // The process goes on the list before its thread, so the release order expects the thread
      // handle to be closed first. The start is kept only when the call succeeded.
      if (result) {
        const PROCESS_INFORMATION* information = std::get<9>(arg);
        acquired(index, handle_kind::process, information->hProcess);
        acquired(index, handle_kind::thread, information->hThread);
        client_starts_.push_back(std::move(start));
      }
    } else if constexpr (Id == os_entry::WinHttpOpen || Id == os_entry::WinHttpConnect ||
                         Id == os_entry::WinHttpOpenRequest) {
      if (result) acquired(index, handle_kind::internet, result);
    } else if constexpr (Id == os_entry::WinHttpQueryOption) {
      // This option hands the caller a certificate context that it must free; other options give
      // nothing to track.
      if (result && std::get<1>(arg) == WINHTTP_OPTION_SERVER_CERT_CONTEXT)
        acquired(index, handle_kind::certificate, *static_cast<PCCERT_CONTEXT*>(std::get<2>(arg)));
    } else if constexpr (Id == os_entry::CertGetCertificateChain) {
      if (result) acquired(index, handle_kind::certificate_chain, *std::get<7>(arg));
    } else if constexpr (Id == os_entry::CreateWindowExW) {
      // HWND_MESSAGE is a marker and not a window in open_. Kept as a parent it would look like
      // one that is no longer open, and unmade() could strike the child.
      const HWND parent = std::get<8>(arg);
      if (result)
        acquired(index, handle_kind::window, result, parent == HWND_MESSAGE ? nullptr : parent);
      else
        unmade(index);
    } else if constexpr (Id == os_entry::LoadImageW) {
      // An icon loaded with LR_SHARED is not the caller's to destroy, so it is not tracked, nor
      // are bitmaps and cursors.
      if (result && std::get<2>(arg) == IMAGE_ICON && !(std::get<5>(arg) & LR_SHARED))
        acquired(index, handle_kind::icon, result);
    } else if constexpr (Id == os_entry::GetDC) {
      if (result) acquired(index, handle_kind::device_context, result);
    } else if constexpr (Id == os_entry::CreateFontIndirectW) {
      if (result) acquired(index, handle_kind::font, result);
    } else if constexpr (Id == os_entry::GlobalAlloc) {
      if (result) acquired(index, handle_kind::global_memory, result);
    } else if constexpr (Id == os_entry::SetClipboardData) {
      // After success the system owns the memory, so it leaves open_ without counting as a
      // release. After a failure it stays there, and the program still has to free it.
      if (result) gone(std::get<1>(arg), handle_kind::global_memory);
    } else if constexpr (Id == os_entry::OpenClipboard) {
      if (result) acquired(index, handle_kind::clipboard, clipboard_held);
    }
    return result;
  }
}

// The fakes stand in for the system behind the wrappers; they journal nothing.
struct fakes {
  // The pointer leads into command_line_ itself, so it holds until that string is set anew or the
  // journal ends.
  static LPWSTR WINAPI command_line() { return syscall_journal::active_->command_line_.data(); }

  static DWORD WINAPI module_file_name(HMODULE module, LPWSTR buffer, DWORD size) {
    syscall_journal& journal = *syscall_journal::active_;
    // A null module means the program itself, and only that path is faked. Others go to saved_,
    // because next_ now holds this very function and would call it again.
    if (module != nullptr) return journal.saved_.GetModuleFileNameW(module, buffer, size);
    const std::wstring& path = journal.module_path_;
    // Handled apart because size - 1 below would wrap around for zero.
    if (size == 0) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    // As the system does: a path that does not fit is cut, still terminated,
    // and the full buffer size comes back.
    const DWORD copied = static_cast<DWORD>(std::min<std::size_t>(path.size(), size - 1));
    std::copy_n(path.data(), copied, buffer);
    buffer[copied] = L'\0';
    // The caller can spot a cut path only by comparing the result with its buffer size. For a path
    // of 10 units, a buffer of 10 gets 9 units and returns 10, while a buffer of 11 gets them all
    // and also returns 10.
    if (path.size() >= size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return size;
    }
    return copied;
  }

  static HRESULT WINAPI folder_path(HWND owner, int folder, HANDLE token, DWORD flags,
                                    LPWSTR path) {
    syscall_journal& journal = *syscall_journal::active_;
    // The match is exact, so CSIDL_APPDATA combined with a flag goes to the real function.
    if (folder != CSIDL_APPDATA)
      return journal.saved_.SHGetFolderPathW(owner, folder, token, flags, path);
    const std::wstring& roaming = journal.roaming_folder_;
    // The function takes no buffer size; callers provide MAX_PATH units by contract, so a longer
    // folder is cut to 259 and the terminator.
    const std::size_t copied = std::min<std::size_t>(roaming.size(), MAX_PATH - 1);
    std::copy_n(roaming.data(), copied, path);
    path[copied] = L'\0';
    return S_OK;
  }

  static BOOL WINAPI create_process(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                                    BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFOW,
                                    LPPROCESS_INFORMATION information) {
    syscall_journal& journal = *syscall_journal::active_;
    const unsigned start = ++journal.fake_starts_;
    // The first start gives process 0xFA000008 and thread 0xFA00000C, the second 0xFA000010 and
    // 0xFA000014, so no two handles meet.
    const auto process = reinterpret_cast<HANDLE>(fake_handle_base + 8 * start);
    const auto thread = reinterpret_cast<HANDLE>(fake_handle_base + 8 * start + 4);
    journal.fake_handles_open_.insert(process);
    journal.fake_handles_open_.insert(thread);
    *information = {process, thread, 0x4000 + start, 0x5000 + start};
    return TRUE;
  }

  static BOOL WINAPI close_handle(HANDLE handle) {
    syscall_journal& journal = *syscall_journal::active_;
    if (!is_fake_handle(handle)) return journal.saved_.CloseHandle(handle);
    // A fake handle can be closed once; a second close finds nothing to erase and fails as it
    // would for a stale handle.
    if (journal.fake_handles_open_.erase(handle) == 1) return TRUE;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }

  // Answers at once, so a test does not wait for a user; the wrapper has already noted the text.
  static int WINAPI message_box(HWND, LPCWSTR, LPCWSTR, UINT) { return IDOK; }
};

// Each table is copied twice: saved_ stays untouched for restoring and for the fakes' real calls,
// while next_ is what the wrappers forward to and what the fakes change.
syscall_journal::syscall_journal()
    : saved_(os), next_(os), saved_net_(net), next_net_(net), saved_ui_(ui), next_ui_(ui) {
  // Thrown before a table is changed. The destructor does not run for an object that failed to
  // construct, so the journal already in place keeps working.
  if (active_) throw std::logic_error("only one syscall journal may be in place");
  // Must precede the installation below, since a wrapper uses active_ without checking it.
  active_ = this;
  const bookkeeping scope;
  calls_.reserve(1024);
#define VORNAXEL_INSTALL_HOOK(name) os.name = &hook<os_entry::name, &syscall_table::name>::call;
  VORNAXEL_SYSCALL_ENTRIES(VORNAXEL_INSTALL_HOOK)
#undef VORNAXEL_INSTALL_HOOK
#define VORNAXEL_INSTALL_HOOK(name) net.name = &hook<os_entry::name, &network_table::name>::call;
  VORNAXEL_NETWORK_ENTRIES(VORNAXEL_INSTALL_HOOK)
#undef VORNAXEL_INSTALL_HOOK
#define VORNAXEL_INSTALL_HOOK(name) ui.name = &hook<os_entry::name, &window_table::name>::call;
  VORNAXEL_WINDOW_ENTRIES(VORNAXEL_INSTALL_HOOK)
#undef VORNAXEL_INSTALL_HOOK
}

// The tables are restored before active_ is cleared, so that no entry leads to a wrapper without a
// journal.
syscall_journal::~syscall_journal() {
  os = saved_;
  net = saved_net_;
  ui = saved_ui_;
  active_ = nullptr;
}

// Like the other fakes, this changes next_ and not os, so the call is still journaled and can
// still be made to fail.
void syscall_journal::fake_command_line(std::wstring command_line) {
  command_line_ = std::move(command_line);
  next_.GetCommandLineW = &fakes::command_line;
}

void syscall_journal::fake_module_path(std::wstring path) {
  module_path_ = std::move(path);
  next_.GetModuleFileNameW = &fakes::module_file_name;
}

void syscall_journal::fake_roaming_folder(std::wstring folder) {
  roaming_folder_ = std::move(folder);
  next_.SHGetFolderPathW = &fakes::folder_path;
}

// The two belong together: without the second, the made-up handles would reach the real
// CloseHandle.
void syscall_journal::fake_client_start() {
  next_.CreateProcessW = &fakes::create_process;
  next_.CloseHandle = &fakes::close_handle;
}

void syscall_journal::fake_message_box() { next_.MessageBoxW = &fakes::message_box; }

std::size_t syscall_journal::begin_call(os_entry entry) {
  os_call call;
  call.entry = entry;
  call.thread = GetCurrentThreadId();
  // With no filter set, each call counts. A filter sees the entry and the thread, but not yet the
  // path or the handles, which are filled in later.
  call.counted = !counted_ || counted_(call);
  // Counting starts at one: with fail_at_ at 3, the third counted call fails, and calls the filter
  // leaves out do not move the count.
  if (call.counted) call.failed = ++counted_calls_ == fail_at_;
  call.open_before = open_.size();
  calls_.push_back(std::move(call));
  return calls_.size() - 1;
}

// Puts a new handle on the list of open ones. A faulty value is reported but still listed, so that
// its later release can be looked up.
void syscall_journal::acquired(std::size_t call, handle_kind kind, const void* value,
                               const void* parent) {
  calls_[call].handles.push_back(value);
  if (value == nullptr || value == INVALID_HANDLE_VALUE)
    fault(call, std::string("reported success but gave no ") + kind_name(kind) + " handle");
  const auto same = [&](const open_handle& h) {
    return h.value == value && same_space(h.kind, kind);
  };
  if (std::any_of(open_.begin(), open_.end(), same))
    fault(call, "handed out " + hex(value) + ", which is still open");
  open_.push_back({value, kind, call, parent});
  ever_acquired_.insert(value);
}

// Creating a window can run its procedure, which may make children before the creation fails. If
// call 5 fails after calls 6 and 7 made children of its window, the system has destroyed them too,
// and they must not be reported as never released.
void syscall_journal::unmade(std::size_t call) {
  // The window whose making failed was never journaled: the windows made
  // below it since have a parent that is not open.
  std::vector<const void*> below;
  // The orphans are gathered first and struck off afterwards, because gone() erases from open_ and
  // would invalidate this loop.
  for (const open_handle& h : open_)
    if (h.kind == handle_kind::window && h.call > call && h.parent &&
        std::none_of(open_.begin(), open_.end(),
                     [&](const open_handle& other) { return other.value == h.parent; }))
      below.push_back(h.value);
  for (const void* window : below) gone(window, handle_kind::window);
}

// Strikes off a handle and, for a window, its whole subtree by means of a work list: a frame
// queues its panel, and the panel queues its button. A value that is not in open_ changes nothing.
void syscall_journal::gone(const void* value, handle_kind kind) {
  std::vector<std::pair<const void*, handle_kind>> going{{value, kind}};
  while (!going.empty()) {
    const auto [one, one_kind] = going.back();
    going.pop_back();
    for (auto it = open_.begin(); it != open_.end();) {
      if (it->value == one && same_space(it->kind, one_kind)) {
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = open_.erase(it);
      } else {
        if (it->kind == handle_kind::window && one_kind == handle_kind::window && it->parent == one)
          going.push_back({it->value, handle_kind::window});
        ++it;
      }
    }
  }
}

// Checks a release in turn for a value that is no handle, one that is not open, the wrong order
// and the wrong function. After the last two the handle is still struck off, so one mistake is not
// reported again as a leak.
void syscall_journal::released(std::size_t call, const void* value) {
  const os_entry by = calls_[call].entry;
  calls_[call].handles.push_back(value);
  if (value == nullptr || value == INVALID_HANDLE_VALUE) {
    fault(call, "released " + hex(value) + ", a handle never created");
    return;
  }
  // The open handle of that value that this function releases; else any of
  // that value, released with the wrong function.
  auto it = std::find_if(open_.rbegin(), open_.rend(), [&](const open_handle& h) {
    return h.value == value && releases(by, h.kind);
  });
  if (it == open_.rend())
    it = std::find_if(open_.rbegin(), open_.rend(),
                      [&](const open_handle& h) { return h.value == value; });
  if (it == open_.rend()) {
    fault(call, "released " + hex(value) + ", " +
                    (ever_acquired_.count(value) ? "which was already released"
                                                 : "a handle never acquired"));
    return;
  }
  // Only ordered kinds are compared. With a file, a find handle and a font opened in that order,
  // releasing the file first is a fault because of the find handle, while the font plays no part.
  // The search cannot come up empty, as the handle itself is of an ordered kind.
  if (!unordered(it->kind)) {
    const auto latest = std::find_if(open_.rbegin(), open_.rend(),
                                     [](const open_handle& h) { return !unordered(h.kind); });
    if (latest != it)
      fault(call, "released " + std::string(kind_name(it->kind)) + " " + hex(value) +
                      " while the most recently acquired open handle is " +
                      kind_name(latest->kind) + " " + hex(latest->value) + " of call " +
                      std::to_string(latest->call + 1));
  }
  if (!releases(by, it->kind))
    fault(call, "released " + std::string(kind_name(it->kind)) + " " + hex(value) +
                    " with the wrong function");
  // A window takes every window below it along.
  gone(value, it->kind);
}

// Calls are numbered from one in the text, so index 0 reads "call 1".
void syscall_journal::fault(std::size_t call, const std::string& what) {
  faults_.push_back("call " + std::to_string(call + 1) + " " + entry_name(calls_[call].entry) +
                    ": " + what);
}

// Whatever is open at this moment is reported as never released, so the answer is meaningful once
// the program under test has finished. The stored faults are not changed, and asking again is
// harmless.
std::vector<std::string> syscall_journal::handle_faults() const {
  std::vector<std::string> all = faults_;
  for (const open_handle& h : open_)
    all.push_back(std::string("never released: ") + kind_name(h.kind) + " " + hex(h.value) +
                  " from call " + std::to_string(h.call + 1) + " " +
                  entry_name(calls_[h.call].entry));
  return all;
}

// The number of calls begun so far places the event in the journal: 7 means after the start of the
// seventh call. The scope keeps the growth of memory_ itself out of the count, which could
// otherwise lead back here without end.
void syscall_journal::note_allocation(void* pointer) {
  const bookkeeping scope;
  memory_.push_back({false, pointer, calls_.size()});
}

// The pointer serves as a value to match with its allocation and is not followed.
void syscall_journal::note_free(void* pointer) {
  const bookkeeping scope;
  memory_.push_back({true, pointer, calls_.size()});
}

const char* entry_name(os_entry entry) {
  switch (entry) {
// The name is turned into text by the preprocessor, so an entry added to a list gets its name
// without a change here.
#define VORNAXEL_ENTRY_NAME(name) \
  case os_entry::name: return #name;
    VORNAXEL_SYSCALL_ENTRIES(VORNAXEL_ENTRY_NAME)
    VORNAXEL_NETWORK_ENTRIES(VORNAXEL_ENTRY_NAME)
    VORNAXEL_WINDOW_ENTRIES(VORNAXEL_ENTRY_NAME)
#undef VORNAXEL_ENTRY_NAME
  }
  return "?";
}

// The case labels come from the window list and all fall through to one return, so the answer
// follows that list.
bool is_window_entry(os_entry entry) {
  switch (entry) {
#define VORNAXEL_ENTRY_CASE(name) case os_entry::name:
    VORNAXEL_WINDOW_ENTRIES(VORNAXEL_ENTRY_CASE)
#undef VORNAXEL_ENTRY_CASE
    return true;
    default: return false;
  }
}

// These words go into the fault texts, so a test that compares those texts depends on them.
const char* kind_name(handle_kind kind) {
  switch (kind) {
    case handle_kind::argument_array: return "argument array";
    case handle_kind::file: return "file";
    case handle_kind::find: return "find";
    case handle_kind::algorithm_provider: return "algorithm provider";
    case handle_kind::hash: return "hash";
    case handle_kind::process: return "process";
    case handle_kind::thread: return "thread";
    case handle_kind::mutex: return "mutex";
    case handle_kind::internet: return "internet";
    case handle_kind::certificate: return "certificate";
    case handle_kind::certificate_chain: return "certificate chain";
    case handle_kind::window: return "window";
    case handle_kind::font: return "font";
    case handle_kind::icon: return "icon";
    case handle_kind::device_context: return "device context";
    case handle_kind::global_memory: return "global memory";
    case handle_kind::clipboard: return "clipboard";
  }
  return "?";
}
