// The arrays that the sets' heap tables (key_table.h) let go of as they
// grow, freed later in one go.
#pragma once

#include <cstdlib>
#include <cstring>
#include <utility>

namespace netsift {

// The arrays that heap tables (KeyTable::Arrays::kHeap) let go of as they
// grow, kept to be freed later by release(), on whichever thread: so that
// tables that grow on several threads at once do not free into one
// another's heaps while they grow (malloc() locks a heap to free into it,
// and threads that meet there sleep). A list threaded through the arrays
// themselves: keeping one allocates nothing.
class RetiredArrays {
 public:
  RetiredArrays() = default;
  RetiredArrays(const RetiredArrays&) = delete;
  RetiredArrays& operator=(const RetiredArrays&) = delete;
  RetiredArrays(RetiredArrays&& other) noexcept : head_(std::exchange(other.head_, nullptr)) {}
  RetiredArrays& operator=(RetiredArrays&& other) noexcept {
    std::swap(head_, other.head_);
    return *this;
  }
  ~RetiredArrays() { release(); }

  // Takes `array`, from malloc() and of at least a pointer's size.
  void keep(void* array) {
    std::memcpy(array, &head_, sizeof head_);
    head_ = array;
  }
  // Frees every array kept.
  void release() {
    while (head_ != nullptr) {
      void* next = nullptr;
      std::memcpy(&next, head_, sizeof next);
      std::free(head_);
      head_ = next;
    }
  }

 private:
  void* head_ = nullptr;
};

}  // namespace netsift
