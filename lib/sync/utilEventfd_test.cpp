#include "lib/sync/utilEventfd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace {

// A scripted kernel: each call takes the next (result, errno) of its list.
// kRealDescriptor stands for a real descriptor made on the spot.
const int kRealDescriptor = 1000000;

struct Script {
   std::deque<std::pair<int, int>> results;
   int calls = 0;
};

Script eventfd2Script;
Script eventfdScript;
bool kelvo = false;
int version[3] = {6, 1, 0};
std::vector<int> madeDescriptors;

int Next(Script* script) {
   script->calls++;
   if (script->results.empty()) {
      ADD_FAILURE() << "a call the script does not expect";
      errno = EFAULT;
      return -1;
   }
   auto [result, error] = script->results.front();
   script->results.pop_front();
   if (result == kRealDescriptor) {
      result = eventfd(0, 0);
      madeDescriptors.push_back(result);
   }
   errno = error;
   return result;
}

int FakeEventfd2(unsigned int, int) {
   return Next(&eventfd2Script);
}

int FakeEventfd(unsigned int) {
   return Next(&eventfdScript);
}

bool FakeIsKelvo(void) {
   return kelvo;
}

int FakeVersion(unsigned int index) {
   return index < 3 ? version[index] : 0;
}

const UtilEventfdSystem fakeSystem = {FakeEventfd2, FakeEventfd, FakeIsKelvo, FakeVersion};

struct Step {
   int flags;
   int result;
   int error;  // when the result is -1
   UtilEventfdState state;
};

struct Case {
   const char* name;
   bool kelvo;
   int version[3];
   std::deque<std::pair<int, int>> eventfd2;
   std::deque<std::pair<int, int>> eventfd;
   std::vector<Step> steps;
};

const int nonBlocking = 0x800;
const int suspect = 290;  // the eventfd2 system-call number

TEST(UtilEventfd, WalksTheCapabilityStates) {
   const Case cases[] = {
      {"hypervisor kernel", true, {6, 1, 0}, {}, {},
       {{nonBlocking, -1, ENOSYS, UTIL_EVENTFD_NONE}, {0, -1, ENOSYS, UTIL_EVENTFD_NONE}}},
      {"kernel 2.6.22", false, {2, 6, 22}, {}, {}, {{0, -1, ENOSYS, UTIL_EVENTFD_NONE}}},
      {"kernel 2.6.23", false, {2, 6, 23}, {{5, 0}, {6, 0}}, {},
       {{nonBlocking, 5, 0, UTIL_EVENTFD2}, {0, 6, 0, UTIL_EVENTFD2}}},
      {"only the old call", false, {2, 6, 23}, {{-1, ENOSYS}}, {{6, 0}, {7, 0}},
       {{nonBlocking, -1, EINVAL, UTIL_EVENTFD_OLD_ONLY},
        {0, 6, 0, UTIL_EVENTFD_OLD},
        {nonBlocking, -1, EINVAL, UTIL_EVENTFD_OLD},
        {0, 7, 0, UTIL_EVENTFD_OLD}}},
      {"neither call", false, {3, 0, 0}, {{-1, ENOSYS}}, {{-1, ENOSYS}},
       {{0, -1, ENOSYS, UTIL_EVENTFD_NONE}, {0, -1, ENOSYS, UTIL_EVENTFD_NONE}}},
      {"eventfd2 fails for another reason", false, {6, 1, 0}, {{-1, EMFILE}, {8, 0}}, {},
       {{nonBlocking, -1, EMFILE, UTIL_EVENTFD2}, {nonBlocking, 8, 0, UTIL_EVENTFD2}}},
      {"suspect result, then a descriptor", false, {6, 1, 0},
       {{suspect, 0}, {kRealDescriptor, 0}}, {}, {{nonBlocking, suspect, 0, UTIL_EVENTFD2}}},
      {"suspect result twice", false, {6, 1, 0}, {{suspect, 0}, {suspect, 0}}, {{9, 0}},
       {{0, 9, 0, UTIL_EVENTFD_OLD}}},
      {"suspect result twice, with flags", false, {6, 1, 0}, {{suspect, 0}, {suspect, 0}}, {},
       {{nonBlocking, -1, EINVAL, UTIL_EVENTFD_OLD_ONLY}}},
      {"suspect result, then ENOSYS", false, {6, 1, 0}, {{suspect, 0}, {-1, ENOSYS}}, {},
       {{nonBlocking, -1, EINVAL, UTIL_EVENTFD_OLD_ONLY}}},
      {"suspect result, then another error", false, {6, 1, 0}, {{suspect, 0}, {-1, EINVAL}}, {},
       {{nonBlocking, suspect, 0, UTIL_EVENTFD2}}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      eventfd2Script = Script{c.eventfd2, 0};
      eventfdScript = Script{c.eventfd, 0};
      kelvo = c.kelvo;
      for (int i = 0; i < 3; i++) {
         version[i] = c.version[i];
      }
      madeDescriptors.clear();
      UtilEventfd_SetSystem(&fakeSystem);
      EXPECT_EQ(UTIL_EVENTFD_UNTESTED, UtilEventfd_GetState());
      for (size_t i = 0; i < c.steps.size(); i++) {
         const Step& step = c.steps[i];
         errno = 0;
         int result = Util_Eventfd(1, step.flags);
         int error = errno;
         EXPECT_EQ(step.result, result) << "step " << i;
         if (step.result == -1) {
            EXPECT_EQ(step.error, error) << "step " << i;
         }
         EXPECT_EQ(step.state, UtilEventfd_GetState()) << "step " << i;
      }
      // Every scripted answer was asked for, and nothing more.
      EXPECT_TRUE(eventfd2Script.results.empty());
      EXPECT_TRUE(eventfdScript.results.empty());
      // A real second descriptor after a suspect result is closed again.
      for (int fd : madeDescriptors) {
         EXPECT_EQ(-1, fcntl(fd, F_GETFD));
         EXPECT_EQ(EBADF, errno);
      }
   }
   UtilEventfd_SetSystem(nullptr);
}

TEST(UtilEventfd, RealKernelCounts) {
   UtilEventfd_SetSystem(nullptr);
   int fd = Util_Eventfd(3, EFD_NONBLOCK);
   ASSERT_GE(fd, 0);
   EXPECT_EQ(UTIL_EVENTFD2, UtilEventfd_GetState());
   EXPECT_NE(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
   EXPECT_EQ(0, Util_EventfdWrite(fd, 4));
   uint64_t value = 0;
   ASSERT_EQ((ssize_t)sizeof value, read(fd, &value, sizeof value));
   EXPECT_EQ(7u, value);
   // The counter cannot take the largest value; errors keep their errno.
   EXPECT_EQ(-1, Util_EventfdWrite(fd, UINT64_MAX));
   EXPECT_EQ(EINVAL, errno);
   close(fd);
   EXPECT_EQ(-1, Util_EventfdWrite(fd, 1));
   EXPECT_EQ(EBADF, errno);
}

}  // namespace
