#include "fundix/main/loggerSlot.h"

#include <gtest/gtest.h>

namespace Fundix::Service {
namespace {

TEST(LoggerSlotTest, EmptyUntilSetThenKeepsEveryLoggerItWasGiven) {
   static LoggerSlot slot;
   EXPECT_EQ(nullptr, slot.Get());
   EXPECT_EQ(GetDefaultLogger(), slot.GetOrDefault());

   Ref<Logger> first;
   GetDefaultLogger()->GetLogger("LoggerSlotFirst", first);
   int32_t unkept = first->GetRefCount();
   slot.Set(first);
   EXPECT_EQ(first.Get(), slot.Get());
   EXPECT_EQ(first.Get(), slot.GetOrDefault());
   // The slot keeps a reference of its own, once however often it is set.
   EXPECT_EQ(unkept + 1, first->GetRefCount());
   slot.Set(first);
   EXPECT_EQ(unkept + 1, first->GetRefCount());

   // A reader may still hold the first one: replacing it keeps it alive.
   Ref<Logger> second;
   GetDefaultLogger()->GetLogger("LoggerSlotSecond", second);
   slot.Set(second);
   EXPECT_EQ(second.Get(), slot.Get());
   EXPECT_EQ(unkept + 1, first->GetRefCount());

   slot.Set(nullptr);
   EXPECT_EQ(nullptr, slot.Get());
   EXPECT_EQ(GetDefaultLogger(), slot.GetOrDefault());
}

}  // namespace
}  // namespace Fundix::Service
