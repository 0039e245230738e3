/*
 * Hands the report's text out of the program, either to the clipboard or to a file picked in the
 * system's save dialog. The clipboard path reports plain success or failure, while the file path
 * turns its outcome into a line for the player. Text bound for a file is converted to UTF-8 first
 * and then written in pieces.
 */
#include "diagnostic/window/report_file.h"

#include <cstring>
#include <vector>

#include "diagnostic/report/report_text.h"
#include "diagnostic/steps/utf8.h"
#include "os/handles.h"
#include "os/window_calls.h"

bool copy_to_clipboard(HWND owner, const std::wstring& text) {
  if (!ui.OpenClipboard(owner)) return false;
  bool placed = false;
  if (ui.EmptyClipboard()) {
    // The terminating null is counted, as CF_UNICODETEXT needs it: "abc" takes (3 + 1) * 2 = 8
    // bytes.
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (const HGLOBAL memory = ui.GlobalAlloc(GMEM_MOVEABLE, bytes)) {
      if (void* units = ui.GlobalLock(memory)) {
        std::memcpy(units, text.c_str(), bytes);
        ui.GlobalUnlock(memory);
        // Once the clipboard has it, the clipboard frees it.
        placed = ui.SetClipboardData(CF_UNICODETEXT, memory) != nullptr;
      }
      // A refused block still belongs to this function; freeing it after a success would pull it
      // from under the clipboard.
      if (!placed) os.GlobalFree(memory);
    }
  }
  ui.CloseClipboard();
  return placed;
}

namespace {

// Writes the bytes whole; the error of the call that failed otherwise.
DWORD write_file(const std::wstring& path, const std::string& bytes) {
  const file_handle file{os.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (!file) return os.GetLastError();
  // Pieces of at most 1 MiB: 2.5 MiB goes out as 1, 1 and 0.5. WriteFile may take less than it was
  // given, so the count moves on by what was written. Empty text leaves an empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    if (!os.WriteFile(file.get(), bytes.data() + done, piece, &written, nullptr))
      return os.GetLastError();
    // A success that wrote nothing would repeat this loop forever.
    if (written == 0) return ERROR_WRITE_FAULT;
    done += written;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::wstring save_with_dialog(HWND owner, const std::wstring& text,
                              const std::wstring& default_name) {
  std::vector<wchar_t> path(32768, L'\0');
  // copy adds no terminator; stopping one short of the end leaves a zero from the vector's fill in
  // its place.
  default_name.copy(path.data(), std::min(default_name.size(), path.size() - 1));
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = L"Texto (*.txt)\0*.txt\0Todos os arquivos (*.*)\0*.*\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = path.data();
  dialog.nMaxFile = static_cast<DWORD>(path.size());
  dialog.lpstrTitle = L"Salvar relatório";
  dialog.lpstrDefExt = L"txt";
  // OFN_NOCHANGEDIR keeps the dialog from changing the process's current folder as the player
  // browses.
  dialog.Flags =
      OFN_EXPLORER | OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
  if (!ui.GetSaveFileNameW(&dialog)) {
    const DWORD error = ui.CommDlgExtendedError();
    if (error == 0) return std::wstring();  // cancelled
    return L"O relatório não foi salvo: a janela para escolher o arquivo não abriu (código " +
           std::to_wstring(error) + L").";
  }
  const std::wstring chosen(path.data());
  const DWORD error = write_file(chosen, utf8(text));
  if (error == ERROR_SUCCESS) return L"Relatório salvo em " + chosen + L".";
  const std::wstring why = system_text(error);
  return L"O relatório não pôde ser salvo em " + chosen + L": " +
         (why.empty() ? L"" : why + L"; ") + L"erro " + std::to_wstring(error) + L".";
}
