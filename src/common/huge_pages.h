// Fresh buffers of a hundred megabytes and more: each 4 KiB page of one costs a fault on first touch,
// and on a virtual machine a fault is dear.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace qly {

// Asks for transparent huge pages on the whole 2 MiB pages inside a fresh buffer: a text of a hundred
// megabytes then costs a few hundred page faults instead of tens of thousands.
inline void advise_huge_pages(void* p, std::size_t n) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace qly
