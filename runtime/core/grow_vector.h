// GrowVector: the runtime's growable array. Owners add elements themselves: when
// size has reached capacity they reserve size + 1, then assign the new element
// in place and raise size. Growth goes in whole steps, never below the minimum;
// elements of a type with a constructor are all constructed (also those past
// size) and copied by assignment, plain ones are copied as bytes. A growth that
// cannot allocate keeps the old block and contents and answers false. Blocks
// come from rt_alloc. Not copyable: owners copy with vec_assign.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "core/rt_alloc.h"

template <typename T>
struct GrowVector;

template <typename T>
void vec_free(GrowVector<T>& v);

template <typename T>
struct GrowVector {
  T* data = nullptr;
  int32_t size = 0;
  int32_t capacity = 0;
  int32_t step = 128;
  int32_t minimum = 512;

  GrowVector() = default;
  GrowVector(const GrowVector&) = delete;
  GrowVector& operator=(const GrowVector&) = delete;
  ~GrowVector() { vec_free(*this); }
};

// The capacity that reserve allocates for n elements: the minimum when n is at
// most the minimum, else the next multiple of the step above n. A step or
// minimum below 1 counts as 1 (a step of 0 would divide by zero).
constexpr int64_t vec_capacity_for(int32_t n, int32_t step, int32_t minimum) {
  const int64_t s = step < 1 ? 1 : step;
  const int64_t least = minimum < 1 ? 1 : minimum;
  return n <= least ? least : s * (n / s + 1);
}

// The capacity of a copy made by the owners' copy rule: fixed numbers, whatever
// the source's own step and minimum.
constexpr int64_t vec_copy_capacity_for(int32_t source_capacity) {
  if (source_capacity < 0) return 0;
  return source_capacity <= 512 ? 512 : (int64_t{source_capacity} / 128 + 1) * 128;
}

namespace grow_vector_detail {

static_assert(sizeof(size_t) >= 8, "block sizes are computed in size_t");

// Destroys every element, last to first, and frees the block.
template <typename T>
void release(T* block, int64_t count) {
  if (!block) return;
  if constexpr (!std::is_trivially_destructible_v<T>) {
    for (int64_t i = count; i-- > 0;) block[i].~T();
  }
  rt_free(block);
}

// A block of count elements, constructed where the type has a constructor;
// null when memory is refused (an element's copy may also run out of memory:
// the runtime throws nothing else).
template <typename T>
T* allocate(int64_t count) {
  static_assert(alignof(T) <= alignof(std::max_align_t), "rt_alloc aligns as malloc does");
  if (count > INT32_MAX) return nullptr;
  void* memory = rt_alloc(static_cast<size_t>(count) * sizeof(T));
  if (!memory) return nullptr;
  T* block = static_cast<T*>(memory);
  if constexpr (!std::is_trivially_default_constructible_v<T>) {
    int64_t built = 0;
    try {
      for (; built < count; ++built) new (block + built) T();
    } catch (const std::bad_alloc&) {
      release(block, built);
      return nullptr;
    }
  }
  return block;
}

// Assigns source elements 0 .. count - 1 to the same places of target; false
// when a copy runs out of memory.
template <typename T>
bool copy_elements(T* target, const T* source, int32_t count) {
  if (count <= 0) return true;
  if constexpr (std::is_trivially_copyable_v<T>) {
    std::memcpy(target, source, static_cast<size_t>(count) * sizeof(T));
  } else {
    try {
      for (int32_t i = 0; i < count; ++i) target[i] = source[i];
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  return true;
}

}  // namespace grow_vector_detail

// Makes room for n elements: true when the vector holds n afterwards, having
// changed nothing when n is below the capacity; false when the new block (or an
// element's copy) cannot be allocated, the vector then as it was. Size is kept.
template <typename T>
bool vec_reserve(GrowVector<T>& v, int32_t n) {
  namespace d = grow_vector_detail;
  if (n < v.capacity) return true;
  const int64_t capacity = vec_capacity_for(n, v.step, v.minimum);
  T* block = d::allocate<T>(capacity);
  if (!block) return false;
  if (!d::copy_elements(block, v.data, v.size)) {
    d::release(block, capacity);
    return false;
  }
  d::release(v.data, v.capacity);
  v.data = block;
  v.capacity = static_cast<int32_t>(capacity);
  return true;
}

// The owners' copy rule: v gets a block of vec_copy_capacity_for(source's
// capacity) holding copies of the source's elements, the source's size, step and
// minimum; v's old block is released last, so v may be its own source. Out of
// memory throws std::bad_alloc and leaves v as it was.
template <typename T>
void vec_assign(GrowVector<T>& v, const GrowVector<T>& source) {
  namespace d = grow_vector_detail;
  const int64_t capacity = vec_copy_capacity_for(source.capacity);
  T* block = nullptr;
  const int32_t size = capacity > 0 ? source.size : 0;
  if (capacity > 0) {
    block = d::allocate<T>(capacity);
    if (!block) throw std::bad_alloc();
    if (!d::copy_elements(block, source.data, size)) {
      d::release(block, capacity);
      throw std::bad_alloc();
    }
  }
  const int32_t step = source.step;
  const int32_t minimum = source.minimum;
  d::release(v.data, v.capacity);
  v.data = block;
  v.size = size;
  v.capacity = static_cast<int32_t>(capacity);
  v.step = step;
  v.minimum = minimum;
}

// Releases the block (destroying its elements); data null, size and capacity 0.
template <typename T>
void vec_free(GrowVector<T>& v) {
  grow_vector_detail::release(v.data, v.capacity);
  v.data = nullptr;
  v.size = 0;
  v.capacity = 0;
}

// Empties the vector. With free_block the block goes too; without it the block
// and its elements stay, to be assigned anew as the vector fills again.
template <typename T>
void vec_clear(GrowVector<T>& v, bool free_block) {
  if (free_block) {
    vec_free(v);
  } else {
    v.size = 0;
  }
}
