// A process-wide object that is made once and never destroyed.
//
//    Registry& TheRegistry() {
//       static Fundix::NoDestructor<Registry> registry;
//       return *registry;
//    }
//
// The process ends through the quick exit, and threads may still run while
// static objects would be destroyed, so process-wide state must outlive
// every user: the object lives in storage of its own and no destructor is
// ever run for it. As a function's static it is made on first use (thread
// safe); at namespace scope it is made during static initialisation, which
// is the way to force an object into being before main starts.
#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace Fundix {

template <class T>
class NoDestructor {
public:
   template <class... Args>
   explicit NoDestructor(Args&&... args) {
      new (_storage) T(std::forward<Args>(args)...);
   }
   NoDestructor(const NoDestructor&) = delete;
   NoDestructor& operator=(const NoDestructor&) = delete;
   // Trivial: the object stays alive until the process ends.
   ~NoDestructor() = default;

   T* Get() { return std::launder(reinterpret_cast<T*>(_storage)); }
   const T* Get() const { return std::launder(reinterpret_cast<const T*>(_storage)); }
   T& operator*() { return *Get(); }
   const T& operator*() const { return *Get(); }
   T* operator->() { return Get(); }
   const T* operator->() const { return Get(); }

private:
   alignas(T) unsigned char _storage[sizeof(T)];
};

}  // namespace Fundix
