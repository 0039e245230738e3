#pragma once

#include <cstdint>
#include <string>

#include "verify/findings.h"

// Hears how far the checks have got, for a front end that shows it while
// they run. The events come from the checks' sink (see findings.h).
class check_progress {
 public:
  // The installation folder the checks examine, before the first step;
  // empty when the program's own path could not be read.
  virtual void examining(const std::wstring& install_dir) = 0;
  virtual void entering(check_step step) = 0;
  // The digest of `path` has read `bytes` more bytes of it.
  virtual void hashed(const std::wstring& path, std::uint32_t bytes) = 0;
  // The user-data walk has listed `folder`, `entries` entries in it.
  virtual void listed(const std::wstring& folder, std::uint32_t entries) = 0;
  // The step entered last has found one more problem; told after it is
  // recorded, so that the error it read stays the failed call's.
  virtual void found_problem() {}

 protected:
  ~check_progress() = default;
};

// The sink the checks report to: everything goes on to `recorded`, and the
// progress also to `progress` when there is one.
class progress_relay final : public findings {
 public:
  progress_relay(findings& recorded, check_progress* progress)
      : recorded_(recorded), progress_(progress) {}

  void report(const finding& found) override {
    recorded_.report(found);
    if (progress_) progress_->found_problem();
  }
  void entering(check_step step) override {
    recorded_.entering(step);
    if (progress_) progress_->entering(step);
  }
  void walking(const std::wstring& user_data_dir, bool exists) override {
    recorded_.walking(user_data_dir, exists);
  }
  void hashed(const std::wstring& path, std::uint32_t bytes) override {
    recorded_.hashed(path, bytes);
    if (progress_) progress_->hashed(path, bytes);
  }
  void listed(const std::wstring& folder, std::uint32_t entries) override {
    recorded_.listed(folder, entries);
    if (progress_) progress_->listed(folder, entries);
  }

 private:
  findings& recorded_;
  check_progress* progress_;
};
