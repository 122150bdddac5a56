/*
 * Tests the PAM password check at two levels: the conversation callback is called directly with
 * hand-made messages, and CheckPassword runs against unusable libraries and then against private
 * PAM services, side by side with pamtester. The CheckPassword tests first put a sentinel into the
 * out reference, which tells an untouched reference from one set to null or to a new token. The
 * loaded library is state of the whole process, so the test that swaps it has to restore the name
 * before another check runs. Captured log records show how often a load was tried and that no
 * password was written.
 */
#include "fundix/system/passwordCheck.h"

#include <gtest/gtest.h>
#include <security/pam_appl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fundix/main/object.h"
#include "testing/configDir/privateEntries.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"
#include "testing/testApp.h"
#include "testing/users/userFixture.h"

namespace Fundix::System {
namespace {

using TrevaloTesting::TestUser;

// Stands in the out reference before a check, to see whether it was touched.
class SentinelToken : public AuthTokenHelper, public ObjectImpl {
public:
   // The record stays zeroed; the tests compare the sentinel by address and never look at its
   // content.
   const struct passwd& GetPasswd() override { return _record; }

private:
   struct passwd _record = {};
};

// The search moves on by one character, so overlapping matches count: "aa" in "aaa" is found at 0
// and at 1, which gives 2.
size_t Count(const std::string& text, const std::string& part) {
   size_t count = 0;
   for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
      ++count;
   }
   return count;
}

TEST(PamConversation, AnswersPromptsAndEndsOnErrorMessages) {
   PamCredentials credentials = {"alice", "secret"};
   struct pam_message prompt = {PAM_PROMPT_ECHO_OFF, "Password: "};
   struct pam_message echo = {PAM_PROMPT_ECHO_ON, "Login: "};
   struct pam_message info = {PAM_TEXT_INFO, "Welcome"};
   struct pam_message error = {PAM_ERROR_MSG, "Nope"};
   struct pam_message unknown = {PAM_BINARY_PROMPT, "?"};

   const struct pam_message* three[] = {&prompt, &echo, &info};
   struct pam_response* answers = nullptr;
   ASSERT_EQ(PAM_SUCCESS, PamConversation(3, three, &answers, &credentials));
   ASSERT_NE(nullptr, answers);
   EXPECT_STREQ("secret", answers[0].resp);
   EXPECT_STREQ("alice", answers[1].resp);
   EXPECT_EQ(nullptr, answers[2].resp);
   for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(0, answers[i].resp_retcode);
      // The caller owns the strings and the array, both from the C allocator, and frees them one
      // by one. The third resp is null, which free accepts.
      free(answers[i].resp);
   }
   free(answers);

   // Without credentials the prompts get no answer.
   ASSERT_EQ(PAM_SUCCESS, PamConversation(2, three, &answers, nullptr));
   EXPECT_EQ(nullptr, answers[0].resp);
   EXPECT_EQ(nullptr, answers[1].resp);
   free(answers);

   // An error message or an unknown style ends the conversation, also after
   // answers were made (they are freed, nothing is handed out).
   for (const struct pam_message* last : {&error, &unknown}) {
      // The prompt comes first so that a copied password already exists when the second message
      // fails and has to be released.
      const struct pam_message* ending[] = {&prompt, last};
      answers = nullptr;
      EXPECT_EQ(PAM_CONV_ERR, PamConversation(2, ending, &answers, &credentials));
      // Still null, because the callback stores the array through the pointer only on success.
      EXPECT_EQ(nullptr, answers);
   }
   EXPECT_EQ(PAM_CONV_ERR, PamConversation(0, three, &answers, &credentials));
}

// A library that cannot be loaded, or lacks an entry point, is logged on
// every check and passes nothing.
TEST(CheckPassword, AnUnusableLibraryIsLoggedOnEveryCheck) {
   struct Case {
      const char* library;
      const char* message;
   } cases[] = {
       {"libtrevalo-no-such-pam.so.0", "[error] System PAM libraries are unusable: "},
       {"libc.so.6", "[error] PAM library does not contain required function: "},
   };
   // The first name fails in dlopen. The second loads but has no pam_start, so it fails at the
   // first lookup.
   for (const Case& c : cases) {
      SCOPED_TRACE(c.library);
      SetPamLibraryForTest(c.library);
      TrevaloTesting::LogCapture capture;
      Ref<AuthTokenHelper> sentinel = new SentinelToken();
      Ref<AuthTokenHelper> token = sentinel;
      CheckPassword("root", "password", token);
      // A failed load leaves the handle null, so the second check tries again and logs again,
      // hence the 2 records expected below.
      CheckPassword("root", "password", token);
      EXPECT_EQ(sentinel.Get(), token.Get());
      std::string records = capture.Records();
      EXPECT_EQ(2u, Count(records, c.message)) << records;
      EXPECT_EQ(std::string::npos, records.find("password")) << records;
   }
   // Also drops any cached handle, so the next check loads the real library afresh.
   SetPamLibraryForTest("libpam.so.0");
}

// Every check against the private PAM services agrees with pamtester fed the
// same password, except where the service sends an error message: pamtester
// shows it and goes on, the check ends the conversation and fails.
TEST(CheckPassword, AgreesWithPamtester) {
   // Outside the private entries this only makes the users and hands over to the run inside them;
   // the comparison below happens only there.
   if (!TrevaloTesting::InsidePrivateEntries()) {
      TrevaloTesting::TempDir dir;
      TrevaloTesting::UserFixture users(dir.Path());
      ASSERT_TRUE(users.Made());
      TREVALO_RUN_WITH_PRIVATE_ENTRIES("1", "/etc", dir.Path());
      return;
   }
   // Unchanged: PAM refused and out was not assigned. NullToken: PAM passed, but the user has no
   // password database entry. UserToken: both succeeded.
   enum Outcome { Unchanged, NullToken, UserToken };
   struct Case {
      const char* service;
      const char* user;
      const char* password;
      bool pamtesterPasses;
      Outcome outcome;
   } cases[] = {
       {"trevalo-unix", TestUser::kName, TestUser::kPassword, true, UserToken},
       {"trevalo-unix", TestUser::kName, "wrong password", false, Unchanged},
       {"trevalo-unix", "trevalo-nosuchuser", TestUser::kPassword, false, Unchanged},
       {"trevalo-deny", TestUser::kName, TestUser::kPassword, false, Unchanged},
       {"trevalo-permit", TestUser::kName, "anything", true, UserToken},
       {"trevalo-permit", "trevalo-nosuchuser", "anything", true, NullToken},
       {"trevalo-errormsg", TestUser::kName, TestUser::kPassword, true, Unchanged},
   };
   Ref<Service::Config::View> root = TrevaloTesting::TestAppRoot();
   TrevaloTesting::LogCapture capture;
   for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.service) + " " + c.user + " " + c.password);
      TrevaloTesting::ChildResult pamtester = TrevaloTesting::RunProgramWithInput(
          {"/usr/bin/pamtester", c.service, c.user, "authenticate", "acct_mgmt"},
          std::string(c.password) + "\n");
      // Exit codes 0 and 1 count as pass and refusal; anything else means pamtester gave no usable
      // verdict to compare with.
      ASSERT_TRUE(pamtester.Exited(0) || pamtester.Exited(1)) << pamtester.err;
      EXPECT_EQ(c.pamtesterPasses, pamtester.Exited(0)) << pamtester.out << pamtester.err;

      // CheckPassword reads the service name from the configuration on every call, so each case
      // takes effect without reloading the library.
      root->Set("fundix/pamServiceName", c.service);
      Ref<AuthTokenHelper> sentinel = new SentinelToken();
      Ref<AuthTokenHelper> token = sentinel;
      CheckPassword(c.user, c.password, token);
      switch (c.outcome) {
         case Unchanged:
            EXPECT_EQ(sentinel.Get(), token.Get());
            break;
         case NullToken:
            EXPECT_EQ(nullptr, token.Get());
            break;
         case UserToken:
            ASSERT_NE(nullptr, token.Get());
            ASSERT_NE(sentinel.Get(), token.Get());
            EXPECT_STREQ(c.user, token->GetPasswd().pw_name);
            EXPECT_EQ(TestUser::kUid, token->GetPasswd().pw_uid);
            break;
      }
   }
   std::string records = capture.Records();
   // Seven checks but one load, since the handle is kept after the first. This holds only if no
   // earlier check in this process has loaded the library.
   EXPECT_EQ(1u, Count(records, "[info] PAM symbols loaded.\n")) << records;
   // Neither passwords nor what PAM said are logged.
   EXPECT_EQ(std::string::npos, records.find(TestUser::kPassword)) << records;
   EXPECT_EQ(std::string::npos, records.find("error message")) << records;
}

}  // namespace
}  // namespace Fundix::System
