// The process thread pool.
#pragma once

#include <cstdint>

#include "public/fundix/common.h"

namespace Fundix::System {

// PLACEHOLDER(Thread pools: pool interface) only the limits record that the
// system layer checks; the pool's operations come with the pools.
class ThreadPool : public virtual Object {
public:
   // The thread limits of a pool: task threads run ordinary work, I/O
   // threads run I/O completions.
   struct ThreadInfo {
      int32_t taskMin = 0;
      int32_t taskMax = 0;
      int32_t ioMin = 0;
      int32_t ioMax = 0;
   };
};

}  // namespace Fundix::System
