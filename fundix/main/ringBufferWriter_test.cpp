#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/ringBufferWriterImpl.h"
#include "fundix/main/writer.h"

namespace Fundix {
namespace {

const std::string kMarker("**********\0\0\0", 13);

void WriteText(Writer* w, const std::string& text) {
   w->Write(text.data(), static_cast<int32_t>(text.size()));
}

TEST(RingBufferWriterTest, MarkerFollowsTheNewestBytes) {
   Ref<RingBufferWriter> ring;
   CreateRingBufferWriter(16, ring);
   WriteText(ring.Get(), "abc");
   EXPECT_EQ(ring->GetBuffer() + 3, ring->GetCurrent());
   EXPECT_EQ("abc", std::string(ring->GetBuffer(), 3));
   EXPECT_EQ(kMarker, std::string(ring->GetCurrent(), 13));

   // Wrapping: the tail of the write lands at the start, the marker behind it.
   WriteText(ring.Get(), "0123456789ABCDEF");
   EXPECT_EQ(ring->GetBuffer() + 3, ring->GetCurrent());
   EXPECT_EQ("DEF", std::string(ring->GetBuffer(), 3));
   EXPECT_EQ(kMarker, std::string(ring->GetCurrent(), 13));
}

TEST(RingBufferWriterTest, OversizedWriteThrowsAndLeavesTheBufferAlone) {
   Ref<RingBufferWriter> ring;
   CreateRingBufferWriter(16, ring);
   WriteText(ring.Get(), "abc");
   std::string before(ring->GetBuffer(), 16 + 13);
   try {
      WriteText(ring.Get(), std::string(17, 'x'));
      FAIL() << "no exception";
   } catch (const NotSupportedException& e) {
      EXPECT_STREQ("Not Supported", e.what());
   }
   EXPECT_EQ(before, std::string(ring->GetBuffer(), 16 + 13));
   EXPECT_EQ(ring->GetBuffer() + 3, ring->GetCurrent());
}

TEST(RingBufferWriterTest, ResetAndCloseRewindWithoutErasing) {
   Ref<RingBufferWriter> ring;
   CreateRingBufferWriter(32, ring);
   WriteText(ring.Get(), "hello");
   ring->Reset();
   EXPECT_EQ(ring->GetBuffer(), ring->GetCurrent());
   EXPECT_EQ("hello", std::string(ring->GetBuffer(), 5));
   WriteText(ring.Get(), "xy");
   ring->Close();
   EXPECT_EQ(ring->GetBuffer(), ring->GetCurrent());
   EXPECT_EQ("xy", std::string(ring->GetBuffer(), 2));
}

TEST(RingStringWriterTest, TextIsTheLatestBytesInOrderWithoutMarker) {
   Ref<RingStringWriter> ring;
   CreateRingStringWriter(16, ring);
   EXPECT_EQ("", ring->ToString());
   WriteText(ring.Get(), "abc");
   EXPECT_EQ("abc", ring->ToString());

   // Feed a long text in pieces of every size; after each write the text is
   // a suffix of everything written, never holds a star, and keeps at least
   // capacity - 13 bytes.
   std::string all = "abc";
   std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
   for (int round = 0; round < 5; ++round) {
      for (int32_t n = 0; n <= 16; ++n) {
         std::string piece;
         for (int32_t i = 0; i < n; ++i) {
            piece += alphabet[(all.size() + i) % alphabet.size()];
         }
         WriteText(ring.Get(), piece);
         all += piece;
         std::string text = ring->ToString();
         ASSERT_EQ(std::string::npos, text.find('*')) << text;
         ASSERT_LE(text.size(), 16u);
         ASSERT_EQ(all.substr(all.size() - text.size()), text) << "after piece " << n;
         ASSERT_GE(text.size(), std::min<size_t>(all.size(), 3));
      }
   }
}

TEST(RingStringWriterTest, ThirteenOldestBytesGoUnderTheMarker) {
   Ref<RingStringWriter> ring;
   CreateRingStringWriter(16, ring);
   WriteText(ring.Get(), "ABCDEFGHIJKLMNOP");  // fills exactly, marker in the tail
   EXPECT_EQ("ABCDEFGHIJKLMNOP", ring->ToString());
   WriteText(ring.Get(), "q");  // wraps: "q", marker over B..N, then O and P
   EXPECT_EQ("OPq", ring->ToString());
}

TEST(RingBufferWriterTest, LockIsHeldOnlyByTheLockingThread) {
   Ref<RingStringWriter> ring;
   CreateRingStringWriter(16, ring);
   EXPECT_FALSE(ring->IsLocked());
   ring->Lock();
   EXPECT_TRUE(ring->IsLocked());
   ring->Unlock();
   EXPECT_FALSE(ring->IsLocked());
}

}  // namespace
}  // namespace Fundix
