/*
 * Tests user lookup, file ownership and the switching of a thread's identity. Tests that change
 * ids do so on threads of their own, so the main thread's identity holds for the tests that
 * follow. Some checks depend on the effective user: as root the switches succeed, otherwise those
 * tests are skipped or expect a refusal. QorImpersonator is exercised as the scoped form of
 * Impersonate, which puts the ids back at the end of its scope.
 */
#include "common/posixUserContext.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/qorError.h"
#include "common/qorImpersonator.h"
#include "fundix/main/exception.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

namespace {

using Fundix::Ref;

// Used as user id and as group id; the tests expect the user "nobody" to have this number for
// both.
const uid_t kNobody = 65534;

struct Ids {
   uid_t uid;
   gid_t gid;
   bool operator==(const Ids&) const = default;
};

Ids Current() { return {geteuid(), getegid()}; }

std::string NameOf(uid_t uid) {
   struct passwd* entry = getpwuid(uid);
   return entry != nullptr ? entry->pw_name : "";
}

// Runs body on a thread of its own, whose ids end with it.
template <class Body>
void OnThread(Body body) {
   // Joining before the return keeps whatever the body captured by reference alive for as long as
   // the thread runs.
   std::thread(body).join();
}

TEST(PosixUserContext, CurrentContextHasTheEffectiveIdsAndNoName) {
   Ref<UserContext> context;
   ASSERT_TRUE(QordOsLayer::GetCurrentUserContext(context));
   auto* posix = dynamic_cast<PosixUserContext*>(context.Get());
   ASSERT_NE(posix, nullptr);
   EXPECT_EQ(static_cast<uid_t>(posix->GetUid()), geteuid());
   EXPECT_EQ(static_cast<gid_t>(posix->GetGid()), getegid());
   EXPECT_EQ(context->GetUserName(), NameOf(geteuid()));
   // With no name given and a uid that the database is not expected to hold, the answer is the
   // empty string.
   EXPECT_EQ(PosixUserContext(123456789, 1, "").GetUserName(), "");
}

TEST(PosixUserContext, NamedUsersComeFromTheUserDatabase) {
   Ref<UserContext> context;
   ASSERT_TRUE(QordOsLayer::GetUserContext("nobody", context));
   auto* posix = dynamic_cast<PosixUserContext*>(context.Get());
   ASSERT_NE(posix, nullptr);
   EXPECT_EQ(posix->GetUid(), static_cast<int32_t>(kNobody));
   EXPECT_EQ(context->GetUserName(), "nobody");

   // Starts out holding a valid context, so the test can tell that a failed lookup leaves the
   // argument alone.
   Ref<UserContext> untouched = context;
   EXPECT_FALSE(QordOsLayer::GetUserContext("no-such-user-here", untouched));
   EXPECT_EQ(untouched.Get(), context.Get());
}

TEST(PosixUserContext, SetFileOwner) {
   TrevaloTesting::TempDir dir;
   std::string file = dir / "owned";
   std::ofstream(file) << "x";
   PosixUserContext self(static_cast<int32_t>(geteuid()), static_cast<int32_t>(getegid()), "");
   EXPECT_TRUE(self.SetFileOwner(file.c_str()));

   TrevaloTesting::LogCapture capture;
   std::string missing = dir / "missing";
   EXPECT_FALSE(self.SetFileOwner(missing.c_str()));
   EXPECT_EQ(capture.Records(),
             "[verbose] [PosixUserContext] Failed to stat file " + missing + "\n");

   PosixUserContext nobody(static_cast<int32_t>(kNobody), static_cast<int32_t>(kNobody), "nobody");
   bool changed = nobody.SetFileOwner(file.c_str());
   struct stat status;
   ASSERT_EQ(stat(file.c_str(), &status), 0);
   // Only root may give a file away. For any other user the chown is refused, and the log must
   // name the file and the user id.
   if (geteuid() == 0) {
      EXPECT_TRUE(changed);
      EXPECT_EQ(status.st_uid, kNobody);
   } else {
      EXPECT_FALSE(changed);
      EXPECT_NE(capture.Records().find("[PosixUserContext] Failed to change owner of " + file +
                                       " to user 65534: "),
                std::string::npos);
   }
}

TEST(Impersonate, SameUserIsAtOnceTrueAndKeepsTheGroup) {
   Ids before = Current();
   // The group differs on purpose: the early return looks at the user id alone, so the other group
   // must not be applied.
   PosixUserContext sameUserOtherGroup(static_cast<int32_t>(before.uid),
                                       static_cast<int32_t>(before.gid + 1), "");
   EXPECT_TRUE(QordOsLayer::Impersonate(&sameUserOtherGroup));
   EXPECT_EQ(Current(), before);
}

// A context that is not a PosixUserContext and so has no ids to switch to.
class NotPosix : public UserContext, public Fundix::ObjectImpl {
public:
   std::string GetUserName() override { return "x"; }
   bool SetFileOwner(const char*) override { return false; }
};

TEST(Impersonate, AnotherContextClassIsATypeMismatch) {
   NotPosix other;
   EXPECT_THROW(QordOsLayer::Impersonate(&other), Fundix::TypeMismatchException);
}

// The two promises hold the worker inside its impersonation while the main thread looks at its own
// ids: switched says the ids have changed, checked lets the worker go on.
TEST(Impersonate, SwitchesOnlyTheCallingThread) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs the privilege to change ids";
   }
   Ids main = Current();
   std::promise<void> switched;
   std::promise<void> checked;
   std::thread worker([&] {
      Ids before = Current();
      Ref<UserContext> nobody;
      ASSERT_TRUE(QordOsLayer::GetUserContext("nobody", nobody));
      {
         QorImpersonator scope(nobody.Get());
         EXPECT_EQ(Current(), (Ids{kNobody, kNobody}));
         switched.set_value();
         checked.get_future().wait();
      }
      // The scope has ended, so the worker must have its first ids again.
      EXPECT_EQ(Current(), before);
   });
   switched.get_future().wait();
   // This thread keeps its own identity meanwhile.
   Ref<UserContext> current;
   QordOsLayer::GetCurrentUserContext(current);
   EXPECT_EQ(dynamic_cast<PosixUserContext*>(current.Get())->GetUid(),
             static_cast<int32_t>(main.uid));
   checked.set_value();
   worker.join();
   EXPECT_EQ(Current(), main);
}

// Runs with or without root: a root thread first becomes nobody, after which it has no right to
// take on an unrelated user.
TEST(Impersonate, ARefusedSwitchChangesNothingAndFailsClosed) {
   OnThread([] {
      if (geteuid() == 0) {
         // Give up the privilege on this thread only (the saved ids stay 0).
         PosixUserContext nobody(static_cast<int32_t>(kNobody), static_cast<int32_t>(kNobody), "");
         ASSERT_TRUE(QordOsLayer::Impersonate(&nobody));
      }
      Ids before = Current();
      // The two groups reach different refusals. With the current group the group step passes and
      // the user step fails, so the group is put back; group 1 is normally refused in the group
      // step already.
      for (int32_t gid : {static_cast<int32_t>(before.gid), 1}) {
         // User 1, or 2 if the thread already is user 1, since an equal user id would return true
         // without trying anything.
         PosixUserContext other(static_cast<int32_t>(before.uid == 1 ? 2 : 1), gid, "other");
         EXPECT_FALSE(QordOsLayer::Impersonate(&other)) << gid;
         EXPECT_EQ(Current(), before) << gid;

         TrevaloTesting::LogCapture capture;
         // Impersonate only answers false, whereas the scoped form logs the target's name and
         // throws, so the code meant to run as that user is not reached.
         EXPECT_THROW(QorImpersonator scope(&other), QordError);
         EXPECT_EQ(Current(), before);
         EXPECT_EQ(capture.Records(), "[error] [QorImpersonator] Error switching to other.\n");
      }
   });
}

TEST(ImpersonateDeathTest, AGroupThatCannotBePutBackEndsTheProcess) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "needs a thread that starts privileged";
   }
   // EXPECT_DEATH runs its statement in a child process, so neither the id changes nor the panic
   // touch the test runner.
   EXPECT_DEATH(OnThread([] {
                   PosixUserContext nobody(static_cast<int32_t>(kNobody),
                                           static_cast<int32_t>(kNobody), "");
                   ASSERT_TRUE(QordOsLayer::Impersonate(&nobody));
                   // Group 0 is the real one, so that step passes; user 1 is
                   // refused, and group 65534 is no longer reachable.
                   PosixUserContext other(1, 0, "");
                   QordOsLayer::Impersonate(&other);
                }),
                "failed to restore the effective group");
}

// Scoped impersonation accepts null as "stay as you are", both on entry and when the scope ends.
TEST(Impersonate, ANullTargetTouchesNothing) {
   Ids before = Current();
   {
      QorImpersonator scope(nullptr);
      EXPECT_EQ(Current(), before);
   }
   EXPECT_EQ(Current(), before);
}

}  // namespace
