// The console password prompt on a pseudo-terminal: a typist answers the
// prompts while the prompt runs in a child with the terminal as its
// standard input and error.
#include "lib/keyLocator/passwordPrompt.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/log/log.h"
#include "testing/forkedChild.h"
#include "testing/ptyConsole.h"

namespace {

using TrevaloTesting::ChildResult;
using TrevaloTesting::PtyConsole;
using TrevaloTesting::RunInChild;
using TrevaloTesting::TypedAnswer;

struct Session {
   std::string answer;  // what the prompt returned, "(null)" for none
   bool echoAfter = false;
   std::string screen;  // what the terminal showed
};

// Runs the prompt in a child on a terminal that the typist answers.
Session Prompt(const std::vector<TypedAnswer>& answers, bool confirm) {
   PtyConsole console(answers);
   EXPECT_TRUE(console.Ready());
   ChildResult result = RunInChild([&] {
      console.AttachToStandardInputAndError();
      char* line = GetPasswordConfirmed("Password: ", confirm);
      struct termios after;
      tcgetattr(STDIN_FILENO, &after);
      printf("%s\n%d\n", line != nullptr ? line : "(null)", (after.c_lflag & ECHO) != 0);
      fflush(stdout);
      Util_ZeroFreeString(line);
   });
   Session session;
   session.screen = console.Finish();
   EXPECT_TRUE(result.Exited(0)) << result.err;
   size_t end = result.out.find('\n');
   session.answer = result.out.substr(0, end);
   session.echoAfter = result.out.substr(end + 1) == "1\n";
   return session;
}

TEST(PasswordPrompt, ReadsALineWithEchoOffAndRestoresIt) {
   Session session = Prompt({{"Password: ", "s3cret words\n"}}, false);
   EXPECT_EQ("s3cret words", session.answer);
   EXPECT_TRUE(session.echoAfter);
   // The terminal showed the prompt and the new line, never what was typed.
   EXPECT_EQ("Password: \r\n", session.screen);
}

TEST(PasswordPrompt, TheEndOfInputGivesNoneAndRestoresEcho) {
   Session session = Prompt({{"Password: ", "\x04"}}, true);
   EXPECT_EQ("(null)", session.answer);
   EXPECT_TRUE(session.echoAfter);
   EXPECT_EQ("Password: ", session.screen);
}

TEST(PasswordPrompt, ConfirmationAsksAgainUntilBothAgree) {
   Session session = Prompt({{"Password: ", "first\n"},
                             {"again: ", "second\n"},
                             {"Password: ", "third\n"},
                             {"again: ", "third\n"}},
                            true);
   EXPECT_EQ("third", session.answer);
   EXPECT_TRUE(session.echoAfter);
   EXPECT_EQ("Password: \r\nagain: \r\nno match\r\nPassword: \r\nagain: \r\n", session.screen);

   // An empty first answer is returned at once.
   session = Prompt({{"Password: ", "\n"}}, true);
   EXPECT_EQ("", session.answer);
   EXPECT_EQ("Password: \r\n", session.screen);

   // The end of input at the second question gives none.
   session = Prompt({{"Password: ", "first\n"}, {"again: ", "\x04"}}, true);
   EXPECT_EQ("(null)", session.answer);
   EXPECT_TRUE(session.echoAfter);
}

TEST(PasswordPrompt, StandardInputThatIsNoTerminal) {
   ChildResult result = RunInChild([] {
      int devNull[2];
      if (pipe(devNull) != 0) _exit(3);
      dup2(devNull[0], STDIN_FILENO);
      Log_SetOutputFunction([](int, const char* line) { printf("log: %s\n", line); });
      char* line = GetPassword("Password: ");
      printf("%s\n", line == nullptr ? "(null)" : line);
      fflush(stdout);
   });
   ASSERT_TRUE(result.Exited(0)) << result.err;
   EXPECT_NE(std::string::npos, result.out.find("log: GetPassword: couldn't get console attributes"))
       << result.out;
   EXPECT_NE(std::string::npos, result.out.find("(null)\n"));
   EXPECT_EQ(std::string::npos, result.err.find("Password: "));

   ZeroAndFree(nullptr, 3);
   Util_ZeroFreeString(nullptr);
}

}  // namespace
