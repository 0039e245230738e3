/*
 * Measures the window at one DPI: the constructor finds the DPI, then the message font for it,
 * then a line height from that font, and outer adds the frame to a client size. The DPI, the font
 * and the frame are each asked of the per-DPI call first, with an older call behind it, so the
 * figures exist on any Windows.
 */
#include "diagnostic/window/layout.h"

#include <cstdlib>

#include "os/window_calls.h"

namespace {

// Looked up in user32 where this Windows has it: none before Windows 10.
template <typename Function>
Function* user32_call(const char* name) {
  const HMODULE user32 = ui.GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(ui.GetProcAddress(user32, name)));
}

using dpi_for_window = UINT WINAPI(HWND);
using parameters_for_dpi = BOOL WINAPI(UINT, UINT, PVOID, UINT, UINT);
using adjust_for_dpi = BOOL WINAPI(LPRECT, DWORD, BOOL, DWORD, UINT);

unsigned system_dpi() {
  const HDC screen = ui.GetDC(nullptr);
  if (!screen) return 96;
  const int dpi = ui.GetDeviceCaps(screen, LOGPIXELSY);
  ui.ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

}  // namespace

dpi_scale::dpi_scale(HWND window) {
  const unsigned at_system = system_dpi();
  dpi_ = at_system;
  if (auto* for_window = user32_call<dpi_for_window>("GetDpiForWindow"))
    if (const UINT dpi = for_window(window)) dpi_ = dpi;

  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  bool read = false;
  if (auto* for_dpi = user32_call<parameters_for_dpi>("SystemParametersInfoForDpi"))
    read = for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi_) != 0;
  // The older call knows only the system's DPI, so its font height is rescaled to the window's:
  // -12 at 96 DPI becomes -18 at 144.
  if (!read &&
      ui.SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) != 0) {
    read = true;
    metrics.lfMessageFont.lfHeight = scaled(metrics.lfMessageFont.lfHeight, dpi_, at_system);
  }
  if (!read) {
    metrics.lfMessageFont = LOGFONTW{};
    metrics.lfMessageFont.lfHeight = -px(12);
    metrics.lfMessageFont.lfCharSet = DEFAULT_CHARSET;
  }
  font_ = ui.CreateFontIndirectW(&metrics.lfMessageFont);
  // The height is negative when it measures the letters rather than the cell, hence the absolute
  // value; 12 gives 12 * 4 / 3 + 1 = 17 pixels.
  const int height = std::abs(metrics.lfMessageFont.lfHeight);
  // A font's cell is about a third taller than its letters.
  line_ = height > 0 ? height * 4 / 3 + 1 : px(16);
}

dpi_scale::~dpi_scale() {
  if (font_) ui.DeleteObject(font_);
}

SIZE dpi_scale::outer(int width, int height, DWORD style, DWORD ex_style) const {
  RECT rect{0, 0, width, height};
  auto* for_dpi = user32_call<adjust_for_dpi>("AdjustWindowRectExForDpi");
  if (!(for_dpi && for_dpi(&rect, style, FALSE, ex_style, dpi_)))
    ui.AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}
