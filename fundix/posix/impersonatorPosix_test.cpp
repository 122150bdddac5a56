#include "fundix/posix/impersonatorPosix.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fundix/posix/authTokenHelperPosix.h"
#include "fundix/system/systemException.h"
#include "testing/configDir/privateEntries.h"
#include "testing/tempDir.h"
#include "testing/users/userFixture.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::TestUser;

// A thread's ids as the kernel reports them: real, effective, saved and
// file-system user and group ids, and the supplementary groups.
struct ThreadIdentity {
   std::vector<unsigned> uid;
   std::vector<unsigned> gid;
   std::set<unsigned> groups;

   bool operator==(const ThreadIdentity&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ThreadIdentity& id) {
   out << "uid";
   for (unsigned u : id.uid) out << " " << u;
   out << " gid";
   for (unsigned g : id.gid) out << " " << g;
   out << " groups";
   for (unsigned g : id.groups) out << " " << g;
   return out;
}

pid_t ThisThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

ThreadIdentity ReadIdentity(pid_t tid) {
   ThreadIdentity id;
   std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
   std::string line;
   while (std::getline(status, line)) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      unsigned value;
      while (fields >> value) {
         if (key == "Uid:") id.uid.push_back(value);
         if (key == "Gid:") id.gid.push_back(value);
         if (key == "Groups:") id.groups.insert(value);
      }
   }
   return id;
}

// What `id <flag> <user>` prints, as numbers.
std::set<unsigned> IdOf(const std::string& flag, const std::string& user) {
   TrevaloTesting::ChildResult id = TrevaloTesting::RunProgram({"/usr/bin/id", flag, user});
   std::istringstream numbers(id.out);
   std::set<unsigned> values;
   unsigned value;
   while (numbers >> value) values.insert(value);
   return values;
}

// A token that is not looked up: its record says what the test wants.
class RecordToken : public AuthTokenHelper, public ObjectImpl {
public:
   RecordToken(uid_t uid, gid_t gid) {
      _record.pw_name = const_cast<char*>("trevalo-token-user");
      _record.pw_uid = uid;
      _record.pw_gid = gid;
   }
   const struct passwd& GetPasswd() override { return _record; }

private:
   struct passwd _record = {};
};

// The raw calls, each one written down first.
class RecordedCalls {
public:
   IdentityCalls Calls() {
      IdentityCalls real = IdentityCalls::ForThisThread();
      return IdentityCalls{
          [this, real](gid_t gid) {
             Note("gid " + std::to_string(gid));
             return real.setGid(gid);
          },
          [this, real](size_t count, const gid_t* groups) {
             Note("groups " + std::to_string(count));
             return real.setGroups(count, groups);
          },
          [this, real](uid_t r, uid_t e, uid_t s) {
             Note("resuid " + std::to_string(static_cast<int>(r)) + " " + std::to_string(e) +
                  " " + std::to_string(static_cast<int>(s)));
             return real.setResUid(r, e, s);
          },
          [this, real](gid_t r, gid_t e, gid_t s) {
             Note("resgid " + std::to_string(r) + " " + std::to_string(e) + " " +
                  std::to_string(s));
             return real.setResGid(r, e, s);
          }};
   }
   std::vector<std::string> Take() {
      std::lock_guard<std::mutex> lock(_mutex);
      return std::exchange(_calls, {});
   }

private:
   void Note(const std::string& call) {
      std::lock_guard<std::mutex> lock(_mutex);
      _calls.push_back(call);
   }
   std::mutex _mutex;
   std::vector<std::string> _calls;
};

TEST(AuthTokenHelperPosix, HoldsTheRecordOfAUidOrANameAndRefusesUnknownOnes) {
   Ref<AuthTokenHelperPosix> byUid = new AuthTokenHelperPosix(static_cast<uid_t>(0));
   EXPECT_STREQ("root", byUid->GetPasswd().pw_name);
   Ref<AuthTokenHelperPosix> byName = new AuthTokenHelperPosix(std::string("root"));
   EXPECT_EQ(0u, byName->GetPasswd().pw_uid);
   EXPECT_STREQ(byUid->GetPasswd().pw_dir, byName->GetPasswd().pw_dir);

   uid_t unknown = 3999999000u;
   while (getpwuid(unknown) != nullptr) ++unknown;
   try {
      Ref<AuthTokenHelperPosix> token = new AuthTokenHelperPosix(unknown);
      ADD_FAILURE() << "no exception for uid " << unknown;
   } catch (const SystemException& e) {
      EXPECT_EQ(ENOENT, e.GetErrorCode());
   }
   try {
      Ref<AuthTokenHelperPosix> token = new AuthTokenHelperPosix(std::string("trevalo-nouser"));
      ADD_FAILURE() << "no exception";
   } catch (const SystemException& e) {
      EXPECT_EQ(ENOENT, e.GetErrorCode());
   }

   Ref<ImpersonatorPosix> impersonator = new ImpersonatorPosix();
   EXPECT_EQ(getpwuid(geteuid())->pw_name, impersonator->GetCurrentUserName());
}

// One thread becomes the test user of the private /etc (its ids and groups
// as `id` gives them) while another stays root; back to root, the user id
// comes first, then the group id and the groups.
TEST(ImpersonatorPosix, OneThreadSwitchesWhileAnotherStaysRoot) {
   if (!TrevaloTesting::InsidePrivateEntries()) {
      if (geteuid() != 0) {
         GTEST_SKIP() << "switching users needs root";
      }
      TrevaloTesting::TempDir dir;
      TrevaloTesting::UserFixture users(dir.Path());
      ASSERT_TRUE(users.Made());
      TREVALO_RUN_WITH_PRIVATE_ENTRIES("1", "/etc", dir.Path());
      return;
   }
   const unsigned uid = *IdOf("-u", TestUser::kName).begin();
   const unsigned gid = *IdOf("-g", TestUser::kName).begin();
   ASSERT_EQ(TestUser::kUid, uid);
   const ThreadIdentity switched = {
       {0, uid, 0, uid}, {gid, gid, gid, gid}, IdOf("-G", TestUser::kName)};
   ASSERT_EQ((std::set<unsigned>{4242, 4243, 4244}), switched.groups);
   const unsigned rootGid = *IdOf("-g", "root").begin();
   const ThreadIdentity root = {
       {0, 0, 0, 0}, {rootGid, rootGid, rootGid, rootGid}, IdOf("-G", "root")};

   const ThreadIdentity mainBefore = ReadIdentity(ThisThread());
   RecordedCalls calls;
   Ref<ImpersonatorPosix> impersonator = new ImpersonatorPosix(calls.Calls());
   std::latch hasSwitched(1);
   std::latch checked(1);
   pid_t worker = 0;
   ThreadIdentity workerAfter;
   std::string nameSwitched;
   std::vector<std::string> revertCalls;
   std::thread thread([&] {
      worker = ThisThread();
      bool ok = impersonator->ImpersonateUser(TestUser::kName, nullptr);
      nameSwitched = impersonator->GetCurrentUserName();
      hasSwitched.count_down();
      checked.wait();
      if (ok) {
         calls.Take();
         impersonator->RevertToRoot();
         revertCalls = calls.Take();
      }
      workerAfter = ReadIdentity(ThisThread());
   });
   hasSwitched.wait();
   EXPECT_EQ(switched, ReadIdentity(worker));
   EXPECT_EQ(mainBefore, ReadIdentity(ThisThread()));
   EXPECT_EQ("root", impersonator->GetCurrentUserName());
   checked.count_down();
   thread.join();
   EXPECT_EQ(TestUser::kName, nameSwitched);
   EXPECT_EQ(root, workerAfter);
   EXPECT_EQ((std::vector<std::string>{"resuid -1 0 -1", "gid " + std::to_string(rootGid),
                                       "groups " + std::to_string(root.groups.size())}),
             revertCalls);
}

// A step that is refused (a gid the kernel rejects, or a refusal forced on
// the groups or the user id) leaves the thread exactly as it was and throws
// the step's error.
TEST(ImpersonatorPosix, ARefusedStepLeavesTheThreadAsItWas) {
   if (geteuid() != 0) {
      GTEST_SKIP() << "switching users needs root";
   }
   struct Case {
      const char* name;
      gid_t gid;
      bool refuseGroups;
      bool refuseUid;
      int error;
   } cases[] = {
       {"bad gid", static_cast<gid_t>(-1), false, false, EINVAL},
       {"groups refused", 4242, true, false, EPERM},
       {"uid refused", 4242, false, true, EPERM},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      IdentityCalls calls = IdentityCalls::ForThisThread();
      if (c.refuseGroups) {
         calls.setGroups = [](size_t, const gid_t*) { return errno = EPERM, -1; };
      }
      if (c.refuseUid) {
         calls.setResUid = [](uid_t, uid_t, uid_t) { return errno = EPERM, -1; };
      }
      Ref<ImpersonatorPosix> impersonator = new ImpersonatorPosix(calls);
      Ref<RecordToken> token = new RecordToken(4242, c.gid);
      ThreadIdentity before;
      ThreadIdentity after;
      int error = 0;
      // A thread of its own, so this one keeps its ids whatever happens.
      std::thread([&] {
         before = ReadIdentity(ThisThread());
         try {
            impersonator->ImpersonateUser("ignored", token.Get());
         } catch (const SystemException& e) {
            error = e.GetErrorCode();
         }
         after = ReadIdentity(ThisThread());
      }).join();
      EXPECT_EQ(c.error, error);
      EXPECT_EQ(before, after);
   }
}

// Going on as the wrong user is never an option: a failed return to root,
// or a failed put-back after a refused switch, ends the process.
TEST(ImpersonatorPosixDeathTest, AFailedReturnEndsTheProcess) {
   auto refuse = [](auto...) { return errno = EPERM, -1; };
   auto accept = [](auto...) { return 0; };  // changes nothing
   IdentityCalls revertRefused = {accept, accept, refuse, accept};
   Ref<ImpersonatorPosix> reverting = new ImpersonatorPosix(revertRefused);
   EXPECT_DEATH(reverting->RevertToRoot(), "Impersonator: failed to take back user id 0");

   IdentityCalls putBackRefused = {accept, accept, refuse, refuse};
   Ref<ImpersonatorPosix> switching = new ImpersonatorPosix(putBackRefused);
   Ref<RecordToken> token = new RecordToken(4242, 4242);
   EXPECT_DEATH(switching->ImpersonateUser("ignored", token.Get()),
                "Impersonator: failed to restore the group id after a refused switch");
}

}  // namespace
}  // namespace Fundix::System
