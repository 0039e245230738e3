#pragma once

#include <windows.h>

// The window's measures at one DPI: the system's message font at that
// DPI, and lengths given at 96 DPI scaled to it. Works on a Windows that
// predates per-monitor DPI too, where the system's DPI is the window's.
class dpi_scale {
 public:
  explicit dpi_scale(HWND window);
  ~dpi_scale();
  dpi_scale(const dpi_scale&) = delete;
  dpi_scale& operator=(const dpi_scale&) = delete;

  unsigned dpi() const { return dpi_; }
  int px(int at_96) const { return scaled(at_96, dpi_, 96); }
  // `length` at `from` DPI, at `to` DPI, rounded to the nearest pixel.
  static int scaled(int length, unsigned to, unsigned from) {
    const long long product = static_cast<long long>(length) * to;
    const long long half = from / 2;
    return static_cast<int>(product >= 0 ? (product + half) / from : (product - half) / from);
  }
  HFONT font() const { return font_; }
  // The height of a line of the font, in pixels.
  int line() const { return line_; }
  // The outer size of a window whose client area is `width` by `height`.
  SIZE outer(int width, int height, DWORD style, DWORD ex_style) const;

 private:
  unsigned dpi_ = 96;
  HFONT font_ = nullptr;
  int line_ = 16;
};
