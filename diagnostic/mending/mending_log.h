#pragma once

#include <string>

// Hears what the mending does, in the repair's own words: each text is one
// or more whole lines, ending in "\r\n", as the console writes them and the
// window lists them.
class mending_log {
 public:
  virtual void write(const std::wstring& text) = 0;

 protected:
  ~mending_log() = default;
};
