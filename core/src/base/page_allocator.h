// Memory taken from the system in whole pages and handed back to it when freed, for what worker
// threads make and their caller keeps. Made on the heap, such results leave every worker's heap
// grown after the caller frees them: a thread heap gives its top back only when a free there
// leaves the top above the trim threshold, which rises with every large answer freed, and
// release_free_memory gives back the free pages inside thread heaps but never their tops.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace pexa {

template <class T>
struct PageAllocator {
  using value_type = T;

  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
    void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { ::munmap(p, n * sizeof(T)); }

  friend bool operator==(const PageAllocator&, const PageAllocator&) noexcept { return true; }
};

// Grown in steps of whole pages; worth it only for lists that grow large.
template <class T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace pexa
