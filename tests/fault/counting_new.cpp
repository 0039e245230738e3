/*
 * Replaces the global allocation operators: the new forms go through allocate and the delete forms
 * through release. While an armed_allocations object has them armed, both report to the active
 * journal, and allocate also counts and can fail one chosen allocation. The counters are globals
 * outside the object, so they carry the results from the operators to its accessors.
 */
#include "tests/fault/counting_new.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "tests/support/syscall_journal.h"

namespace {

bool armed = false;
std::size_t counted = 0;
std::size_t fail_at = 0;
std::size_t failed_after = 0;

// Allocations made in the journal's bookkeeping must stay out of the count, or they would shift
// which launcher allocation is the nth.
bool launcher_allocation() { return armed && !syscall_journal::in_bookkeeping(); }

void* allocate(std::size_t size, std::size_t alignment, bool nothrow) {
  const bool counts = launcher_allocation();
  syscall_journal* const journal = counts ? syscall_journal::active() : nullptr;
  // The first allocation counted is number 1, so a fail_at of 0 fails none. With fail_at 3 the
  // third one fails, and later ones go ahead again as counted moves on to 4 and 5.
  if (counts && ++counted == fail_at) {
    if (journal) failed_after = journal->calls().size();
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  // malloc may return null for size 0, which the check below would take for exhausted memory.
  if (size == 0) size = 1;
  void* pointer = alignment ? _aligned_malloc(size, alignment) : std::malloc(size);
  if (!pointer) {
    if (nothrow) return nullptr;
    throw std::bad_alloc();
  }
  if (journal) journal->note_allocation(pointer);
  return pointer;
}

void release(void* pointer, bool aligned) noexcept {
  if (!pointer) return;
  syscall_journal* const journal = launcher_allocation() ? syscall_journal::active() : nullptr;
  // Noted before the memory goes back, while its address cannot yet be handed to another
  // allocation.
  if (journal) journal->note_free(pointer);
  if (aligned)
    _aligned_free(pointer);
  else
    std::free(pointer);
}

std::size_t alignment_of(std::align_val_t alignment) { return static_cast<std::size_t>(alignment); }

}  // namespace

// Objects must not overlap: a second one restarts the shared count, and its destruction disarms
// the first.
armed_allocations::armed_allocations(std::size_t n) {
  counted = 0;
  fail_at = n;
  failed_after = 0;
  armed = true;
}

armed_allocations::~armed_allocations() { armed = false; }

std::size_t armed_allocations::count() const { return counted; }

std::size_t armed_allocations::failed_after_calls() const { return failed_after; }

// Aligned forms come from _aligned_malloc and go back to _aligned_free; the
// others use malloc and free.
void* operator new(std::size_t size) { return allocate(size, 0, false); }
void* operator new[](std::size_t size) { return allocate(size, 0, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate(size, 0, true);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate(size, alignment_of(a), false);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate(size, alignment_of(a), false);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, alignment_of(a), true);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate(size, alignment_of(a), true);
}

void operator delete(void* p) noexcept { release(p, false); }
void operator delete[](void* p) noexcept { release(p, false); }
// The size can be ignored, since malloc and _aligned_malloc keep track of their own blocks.
void operator delete(void* p, std::size_t) noexcept { release(p, false); }
void operator delete[](void* p, std::size_t) noexcept { release(p, false); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p, false); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p, false); }
void operator delete(void* p, std::align_val_t) noexcept { release(p, true); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p, true); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p, true); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p, true); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p, true);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release(p, true);
}
