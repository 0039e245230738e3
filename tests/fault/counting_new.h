#pragma once

#include <cstddef>

// This binary replaces the global operator new and delete. While armed they
// count the allocations made outside a journal's own bookkeeping, report
// each allocation and free to the journal in place, and fail the nth
// allocation: std::bad_alloc, or null from the nothrow forms.
class armed_allocations {
 public:
  explicit armed_allocations(std::size_t fail_at = 0);  // 0 fails none
  ~armed_allocations();
  armed_allocations(const armed_allocations&) = delete;
  armed_allocations& operator=(const armed_allocations&) = delete;

  std::size_t count() const;
  // Calls the journal had recorded when the allocation failed.
  std::size_t failed_after_calls() const;
};
