#include "fundix/posix/backtracePosix.h"

#include <gtest/gtest.h>

#include <regex>

#include "fundix/posix/debugSymbolsPosix.h"
#include "fundix/system/systemFactory.h"
#include "testing/deathTest.h"

// A frame with an exported, mangled name.
namespace BacktraceTestFrames {
__attribute__((noinline)) Fundix::Ref<Fundix::System::Backtrace> CaptureInNamedFrame() {
   Fundix::Ref<Fundix::System::Backtrace> backtrace;
   Fundix::System::GetSystemFactory()->CreateBacktrace(backtrace);
   asm volatile("");  // not a tail call: the frame stays
   return backtrace;
}
}  // namespace BacktraceTestFrames

namespace Fundix::System {
namespace {

int LineCount(const std::string& text) {
   return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(BacktraceTest, FormatsARangeOfFramesOneLineEach) {
   Ref<Backtrace> backtrace = BacktraceTestFrames::CaptureInNamedFrame();
   void* const* frames = nullptr;
   int count = 0;
   backtrace->GetFrames(frames, count);
   ASSERT_GE(count, 5);
   using Mode = Backtrace::SymbolMode;

   // Past the end the range is cut; its lines keep the frames' own indices.
   std::string tail = backtrace->Format(Mode::None, count - 2, 10);
   EXPECT_EQ(2, LineCount(tail));
   char expected[64];
   std::snprintf(expected, sizeof expected, "backtrace[%02d] rip %016lx\n", count - 2,
                 reinterpret_cast<unsigned long>(frames[count - 2]));
   EXPECT_EQ(0u, tail.find(expected)) << tail;

   EXPECT_EQ(backtrace->Format(Mode::None, 0, 3), backtrace->Format(Mode::None, -4, 3));
   EXPECT_EQ("", backtrace->Format(Mode::None, 1, 0));
   EXPECT_EQ("", backtrace->Format(Mode::None, count, 5));
   EXPECT_EQ(count, LineCount(backtrace->Format(Mode::None, 0, -1)));
   // Until the debug options are read, "resolveSymbols" is off.
   EXPECT_EQ(backtrace->Format(Mode::None, 0, -1), backtrace->Format(Mode::AsConfigured, 0, -1));
}

TEST(BacktraceTest, ResolvedFramesCarryDemangledNames) {
   ASSERT_TRUE(GetDebugSymbols()->PrefetchSymbols());
   Ref<Backtrace> backtrace = BacktraceTestFrames::CaptureInNamedFrame();
   std::string text = backtrace->ToString();
   EXPECT_EQ(text, backtrace->Format(Backtrace::SymbolMode::Resolve, 0, -1));
   EXPECT_TRUE(std::regex_search(
      text, std::regex("\nbacktrace\\[[0-9]{2}\\] rip [0-9a-f]{16} "
                       "BacktraceTestFrames::CaptureInNamedFrame\\(\\)\n")))
      << text;
}

TEST(BacktraceTest, SymbolTextOfAnEntry) {
   struct Case {
      const char* entry;
      const char* text;
   };
   const Case cases[] = {
      {"./prog(_ZN3Foo3BarEi+0x12) [0x5555]", "Foo::Bar(int)"},
      {"./prog [0x5555]", "./prog [0x5555]"},                         // no "("
      {"./prog(_ZN3Foo3BarEi) [0x5555]", "./prog(_ZN3Foo3BarEi) [0x5555]"},  // no "+"
      {"./prog(main+0x5) [0x5555]", "./prog(main+0x5) [0x5555]"},      // not mangled
      {"./prog(+0x5) [0x5555]", "./prog(+0x5) [0x5555]"},              // no name
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.text, BacktraceSymbolTable::SymbolTextOfEntry(c.entry)) << c.entry;
   }
   BacktraceSymbolTable none(nullptr, 0);
   EXPECT_EQ("", none.GetSymbolText(0));
}

TEST(BacktraceDeathTest, AnUnknownSymbolModeIsAnInternalError) {
   Ref<Backtrace> backtrace = BacktraceTestFrames::CaptureInNamedFrame();
   EXPECT_DEATH(backtrace->Format(static_cast<Backtrace::SymbolMode>(3), 0, -1),
                TrevaloTesting::Literal("Panic: Not Reached: @ ") + ".*backtracePosix\\.cpp:");
}

}  // namespace
}  // namespace Fundix::System
