#include "fundix/impersonate/impersonate.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <map>

#include "fundix/main/exception.h"
#include "fundix/posix/systemFactoryImpl.h"
#include "fundix/system/processExit.h"
#include "testing/forkedChild.h"
#include "testing/fakeSession.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace Fundix::Impersonate {
namespace {

using TrevaloTesting::FakeSession;

class OtherObject : public SessionObject, public ObjectImpl {
public:
   void Cleanup() override {}
   void CollectStats(PerfCounter::LwStatsBuilder&) override {}
};

// Records the switches instead of making them.
class FakeImpersonator : public System::Impersonator, public ObjectImpl {
public:
   bool ImpersonateUser(const std::string& userName, System::AuthTokenHelper*) override {
      current = userName;
      return true;
   }
   bool RevertToRoot() override {
      current = "root";
      return true;
   }
   std::string GetCurrentUserName() override { return current; }

   std::string current = "root";
};

class FakeFactory : public System::SystemFactoryImpl {
public:
   void CreateImpersonator(Ref<System::Impersonator>& out) override { out = impersonator; }
   Ref<FakeImpersonator> impersonator = new FakeImpersonator();
};

class ImpersonateTest : public ::testing::Test {
protected:
   void SetUp() override {
      _previous = System::GetSystemFactory();
      System::SetSystemFactory(_factory.Get());
   }
   void TearDown() override {
      ShutdownImpersonation();
      System::SetSystemFactory(_previous.Get());
   }

   Ref<FakeFactory> _factory = new FakeFactory();
   Ref<System::SystemFactory> _previous;
};

TEST_F(ImpersonateTest, RecordingAndSwitchingAreSeparateSteps) {
   TrevaloTesting::LogCapture capture;
   InitImpersonation();
   ImpersonateManager* manager = GetImpersonateManager();
   Ref<FakeSession> session = new FakeSession();
   EXPECT_FALSE(manager->IsImpersonating(session.Get()));
   EXPECT_FALSE(manager->ImpersonateSession(session.Get()));
   manager->StartImpersonating(session.Get(), "alice", nullptr);
   EXPECT_TRUE(manager->IsImpersonating(session.Get()));
   EXPECT_EQ("root", manager->GetCurrentUser());
   EXPECT_TRUE(manager->ImpersonateSession(session.Get()));
   EXPECT_EQ("alice", manager->GetCurrentUser());
   EXPECT_TRUE(manager->RevertToSelf());
   EXPECT_EQ("root", manager->GetCurrentUser());
   manager->StopImpersonating(session.Get());
   EXPECT_FALSE(manager->IsImpersonating(session.Get()));
   EXPECT_EQ("[info] Impersonating user alice in session session-1\n"
             "[info] Stopped impersonating in session session-1\n",
             capture.Records());
}

TEST_F(ImpersonateTest, AContextOfAnotherTypeIsAMismatch) {
   InitImpersonation();
   Ref<FakeSession> session = new FakeSession();
   Ref<OtherObject> other = new OtherObject();
   session->SetSessionObject("ImpersonationContext", other.Get());
   try {
      GetImpersonateManager()->ImpersonateSession(session.Get());
      ADD_FAILURE() << "no exception";
   } catch (const TypeMismatchException& e) {
      EXPECT_EQ(std::string("Type Mismatch: expected: ") +
                   typeid(const ImpersonateSessionObject*).name() +
                   ", found: " + typeid(const SessionObject*).name(),
                e.what());
   }
}

TEST_F(ImpersonateTest, TheManagerExistsOnlyBetweenInitAndShutdown) {
   TrevaloTesting::LogCapture capture;
   EXPECT_FALSE(IsImpersonationInitialized());
   EXPECT_THROW(GetImpersonateManager(), NotInitializedException);
   InitImpersonation();
   EXPECT_TRUE(IsImpersonationInitialized());
   try {
      InitImpersonation();
      ADD_FAILURE() << "initialised twice";
   } catch (const AlreadyInitializedException& e) {
      EXPECT_STREQ("Already initialized", e.what());
   }
   Ref<ImpersonateManager> manager = GetImpersonateManager();
   ShutdownImpersonation();
   Ref<FakeSession> session = new FakeSession();
   try {
      manager->StartImpersonating(session.Get(), "bob", nullptr);
      ADD_FAILURE() << "no exception";
   } catch (const NotInitializedException& e) {
      EXPECT_STREQ("Not initialized: impersonation not initialized", e.what());
   }
   EXPECT_EQ("[error] Impersonation not initialized\n[error] Impersonation not initialized\n",
             capture.Records());
}

// An application made with "fundix/impersonate" starts the manager over the
// system's own impersonator, which names the thread's effective user.
TEST(ImpersonateAppTest, TheApplicationStartsImpersonation) {
   TrevaloTesting::ChildResult child = TrevaloTesting::RunInChild([] {
      Ref<Service::Config> config = TrevaloTesting::QuietAppConfig();
      Ref<Service::Config::View> root;
      config->GetRootView(root);
      root->Set("fundix/impersonate", true);
      Service::InitAppFromConfig(config.Get());
      std::printf("%s\n", GetImpersonateManager()->GetCurrentUser().c_str());
      std::fflush(stdout);
      System::ExitProcess(0);
   });
   ASSERT_TRUE(child.Exited(0)) << child.out << child.err;
   EXPECT_EQ(std::string(getpwuid(geteuid())->pw_name) + "\n", child.out);
}

}  // namespace
}  // namespace Fundix::Impersonate
