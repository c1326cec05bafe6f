// The intrusive, atomically counted base of shared objects (data sets, handlers, interfaces) and the
// pointer that holds them.
#pragma once

#include <atomic>
#include <cstddef>
#include <utility>

// The count starts at zero, and the first TCountedPtr that takes the object raises it to one.
// Copying is deleted so that two objects never share one count. The destructor is virtual so that
// the delete in Release frees the whole derived object.
class TCountedObject {
public:
  TCountedObject() = default;
  TCountedObject(const TCountedObject&) = delete;
  TCountedObject& operator=(const TCountedObject&) = delete;
  virtual ~TCountedObject() = default;

  // Relaxed ordering is enough here, because the caller already holds a reference that keeps the
  // object alive.
  void AddRef() const noexcept { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  // Frees the object when the last reference goes.
  void Release() const noexcept {
    // fetch_sub returns the value before the decrement, so 1 means this was the last reference.
    // acq_rel makes other threads' writes visible before the delete.
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

private:
  mutable std::atomic<int> FRefCount{0};
};

template <class T> class TCountedPtr {
public:
  TCountedPtr() noexcept = default;
  TCountedPtr(std::nullptr_t) noexcept {}
  // Because the count lives inside the object, a raw pointer that another TCountedPtr already
  // holds can be wrapped again and simply gains one reference.
  TCountedPtr(T* P) noexcept : FPtr(P) {
    if (FPtr) FPtr->AddRef();
  }
  TCountedPtr(const TCountedPtr& O) noexcept : TCountedPtr(O.FPtr) {}
  // A move transfers the reference without touching the count, and leaves the source empty.
  TCountedPtr(TCountedPtr&& O) noexcept : FPtr(std::exchange(O.FPtr, nullptr)) {}
  template <class U> TCountedPtr(const TCountedPtr<U>& O) noexcept : TCountedPtr(O.Get()) {}
  ~TCountedPtr() {
    if (FPtr) FPtr->Release();
  }
  // O is taken by value, so after the swap the old pointer is released when O is destroyed.
  // Assigning a pointer to itself adds one reference and drops one, leaving the count unchanged.
  TCountedPtr& operator=(TCountedPtr O) noexcept {
    std::swap(FPtr, O.FPtr);
    return *this;
  }

  T* Get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  bool operator==(const TCountedPtr& O) const noexcept { return FPtr == O.FPtr; }
  bool operator==(std::nullptr_t) const noexcept { return FPtr == nullptr; }
  // The swapped-in empty temporary releases the old object when it goes out of scope.
  void Reset() noexcept { TCountedPtr().swap(*this); }
  void swap(TCountedPtr& O) noexcept { std::swap(FPtr, O.FPtr); }

private:
  T* FPtr = nullptr;
};

// The new object's count goes from 0 to 1 inside the returned pointer.
template <class T, class... A> TCountedPtr<T> MakeCounted(A&&... Args) {
  return TCountedPtr<T>(new T(std::forward<A>(Args)...));
}
