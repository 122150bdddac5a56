#include "fundix/system/scopedHandle.h"

#include <gtest/gtest.h>

#include <vector>

namespace Fundix::System {
namespace {

struct Closed {
   std::vector<int32_t> handles;
   ScopedHandle::Closer Closer() {
      return ScopedHandle::Closer([this](int32_t h) { handles.push_back(h); });
   }
};

TEST(ScopedHandleTest, ClosesExactlyOnce) {
   Closed closed;
   {
      ScopedHandle handle(7, closed.Closer());
      EXPECT_EQ(7, handle.GetHandle());
      handle.Close();
      EXPECT_EQ(-1, handle.GetHandle());
      handle.Close();
   }
   EXPECT_EQ(std::vector<int32_t>{7}, closed.handles);

   // An owner that never calls Close still has its handle closed once.
   { ScopedHandle forgotten(8, closed.Closer()); }
   EXPECT_EQ((std::vector<int32_t>{7, 8}), closed.handles);

   // Moving hands the duty over; assigning closes what was held.
   ScopedHandle target(9, closed.Closer());
   {
      ScopedHandle source(10, closed.Closer());
      target = std::move(source);
      EXPECT_EQ(-1, source.GetHandle());
   }
   EXPECT_EQ((std::vector<int32_t>{7, 8, 9}), closed.handles);
   ScopedHandle moved(std::move(target));
   moved.Close();
   EXPECT_EQ((std::vector<int32_t>{7, 8, 9, 10}), closed.handles);

   // No handle: the closer is dropped unused.
   ScopedHandle none(-1, closed.Closer());
   none.Close();
   EXPECT_EQ(4u, closed.handles.size());
}

TEST(ScopedHandleDeathTest, HandleWithoutCloserIsFatal) {
   EXPECT_DEATH(
      {
         ScopedHandle handle(3, ScopedHandle::Closer());
         handle.Close();
      },
      "!IsNull\\(\\)");
}

}  // namespace
}  // namespace Fundix::System
