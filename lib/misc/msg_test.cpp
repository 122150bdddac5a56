#include "lib/misc/msg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/config/preference.h"
#include "lib/dict/dictionary.h"
#include "lib/err/err.h"
#include "lib/log/log.h"
#include "testing/localErrorText.h"
#include "testing/tempDir.h"

namespace {

// Grows for as long as Collect is the log output. Only an explicit clear empties it, so lines from
// an earlier test can still be found here.
std::vector<std::string> logged;
void Collect(int, const char* line) { logged.emplace_back(line); }

// Compares whole entries, so the expected text must include the trailing newline that the log line
// carries.
bool LoggedLine(const std::string& line) {
   for (const std::string& entry : logged) {
      if (entry == line) return true;
   }
   return false;
}

// Preferences for one test: one dictionary in the first slot.
class WithPreferences {
public:
   WithPreferences() : _dict(Dictionary_Create()) {
      // The state holds a pointer to the dictionary, so values set later through Set are seen
      // without installing the state again.
      _state = {true, {_dict, nullptr, nullptr, nullptr, nullptr, nullptr}};
      Preference_SetState(&_state);
   }
   ~WithPreferences() {
      // The state is withdrawn before the dictionary is freed; in the other order the preferences
      // would briefly point at freed memory.
      Preference_SetState(nullptr);
      Dictionary_Free(_dict);
   }
   void Set(const char* name, bool value) { Dictionary_Set(_dict, &value, DICT_BOOL, name); }
   // Needed besides the bool overload: without it a string literal would silently convert to bool
   // and be stored as true. The dictionary takes the address of the value, here a pointer to the
   // pointer.
   void Set(const char* name, const char* value) {
      Dictionary_Set(_dict, &value, DICT_STRING, name);
   }

private:
   Dictionary* _dict;
   PreferenceState _state;
};

// What the callbacks below saw, and the replies ScriptedQuestion is to give. Severity starts at -1
// so that a post which never happened can be told from one that did.
struct Recorded {
   int calls = 0;
   std::vector<int> replies;
   std::string id;
   std::string text;
   int severity = -1;
};
Recorded recorded;

int ScriptedQuestion(const char* const*, int, const char* id, const char* text) {
   recorded.id = id;
   recorded.text = text;
   // The call count doubles as the index of the next reply. at() throws when more questions come
   // than were scripted, so a test with no replies cannot get an answer by accident.
   int reply = recorded.replies.at((size_t)recorded.calls);
   recorded.calls++;
   return reply;
}

void RecordPost(int severity, const char* id, const char* text) {
   recorded.calls++;
   recorded.severity = severity;
   recorded.id = id;
   recorded.text = text;
}

// Gives the same reply whatever the hint, so a test that expects a cancel must also look at the
// call count to know where the answer came from.
int RecordHint(bool, const char* id, const char* text) {
   recorded.calls++;
   recorded.id = id;
   recorded.text = text;
   return MSG_HINT_CANCEL;
}

// The subsystem's callbacks are the process's: each test puts back the ones
// it found (the console's, which a later test may ask through).
class CallbacksInUse {
public:
   explicit CallbacksInUse(const MsgCallback& callbacks) {
      // The old callbacks must be read before the new ones are set, or the destructor would
      // restore the test's own.
      Msg_GetCallbacks(&_saved);
      Msg_SetCallbacks(&callbacks);
   }
   ~CallbacksInUse() { Msg_SetCallbacks(&_saved); }

private:
   MsgCallback _saved;
};

MsgCallback Only(void (*post)(int, const char*, const char*),
                 int (*question)(const char* const*, int, const char*, const char*),
                 int (*hint)(bool, const char*, const char*)) {
   // Zero-initialised first, so any callback not named here is null.
   MsgCallback callbacks = {};
   callbacks.postCB = post;
   callbacks.questionCB = question;
   callbacks.hintCB = hint;
   return callbacks;
}

TEST(Msg, PendingMessagesAreLocalisedPerThread) {
   // A message without an id is taken as it stands: both percent signs are still there in the
   // expected text, whereas the messages with an id are formatted.
   Msg_Append("plain text without an id: 100%%");
   // An argument may itself carry an id; its prefix is removed as well, which gives "3 files in
   // the folder".
   Msg_Append("@&!*@*@(msg.test.count)%d files in %s", 3, "@&!*@*@(msg.test.dir)the folder");
   Msg_Append("@&!*@*@(msg.test.err)Failed: %s", Err_Errno2String(ENOENT));
   EXPECT_TRUE(Msg_HasMessages());
   // Reading does not empty the list: the same messages are fetched again as a list further down.
   const char* mine = Msg_GetMessages();
   std::string expected = std::string("plain text without an id: 100%%\n") +
                          "3 files in the folder\n" + "Failed: " +
                          TrevaloTesting::LocalErrorText(ENOENT) + "\n";
   EXPECT_EQ(expected, mine);

   // Another thread has a list and a buffer of its own.
   std::string other;
   const char* otherBuffer = nullptr;
   std::thread worker([&] {
      Msg_Append("@&!*@*@(msg.test.worker)worker %d", 7);
      otherBuffer = Msg_GetMessagesAndReset();
      // Copied while the worker is still running, because the buffer belongs to that thread. After
      // the join only the pointer's value is compared, not what it points to.
      other = otherBuffer;
      EXPECT_FALSE(Msg_HasMessages());
   });
   worker.join();
   EXPECT_EQ("worker 7\n", other);
   EXPECT_NE(mine, otherBuffer);
   EXPECT_EQ(expected, mine);  // untouched by the other thread

   MsgList* list = Msg_GetMsgListAndReset();
   ASSERT_NE(nullptr, list);
   EXPECT_STREQ("msg.literal", list->id);  // oldest first
   EXPECT_FALSE(Msg_HasMessages());
   // The list now belongs to the caller, who has to free it.
   MsgList_Free(list);
}

TEST(Msg, AutoAnswerTakesTheDefaultWithoutAsking) {
   WithPreferences preferences;
   preferences.Set("msg.autoAnswer", true);
   MsgCallback callbacks = Only(nullptr, ScriptedQuestion, nullptr);
   CallbacksInUse inUse(callbacks);
   Log_SetOutputFunction(Collect);
   recorded = Recorded();
   // Default 1 is the second button, which is why the log line names 'Cancel'.
   EXPECT_EQ(1, Msg_Question(Msg_OKCancelButtons, 1, "@&!*@*@(msg.test.q)Go on?"));
   EXPECT_EQ(0, recorded.calls);
   EXPECT_TRUE(LoggedLine("MsgIsAnswered: Using builtin default 'Cancel' as the answer for "
                          "'msg.test.q'\n"));
   EXPECT_FALSE(Msg_HasMessages());
   Log_SetOutputFunction(nullptr);
}

TEST(Msg, ConfiguredAnswersMatchLabelsWhateverTheirCase) {
   WithPreferences preferences;
   preferences.Set("answer.msg.test.q", "ok");
   // Matches the Cancel button although the case differs and an underscore stands in the middle.
   preferences.Set("answer.msg.test.h", "CAN_CEL");
   MsgCallback callbacks = Only(nullptr, ScriptedQuestion, RecordHint);
   CallbacksInUse inUse(callbacks);
   recorded = Recorded();
   EXPECT_EQ(0, Msg_Question(Msg_OKCancelButtons, 1, "@&!*@*@(msg.test.q)Go on?"));
   EXPECT_EQ(MSG_HINT_CANCEL, Msg_Hint(true, "@&!*@*@(msg.test.h)A hint"));
   // RecordHint would have returned cancel as well, so it is this zero that shows the answer came
   // from the preference.
   EXPECT_EQ(0, recorded.calls);
}

TEST(Msg, InvalidRepliesEndWithTheDefault) {
   Log_SetOutputFunction(Collect);
   MsgCallback callbacks = Only(nullptr, ScriptedQuestion, nullptr);
   CallbacksInUse inUse(callbacks);

   recorded = Recorded();
   // Two buttons allow replies 0 and 1. The 2 is refused and the question is put again; the 5 is
   // refused too, and the default 1 is returned after two calls.
   recorded.replies = {2, 5};
   EXPECT_EQ(1, Msg_Question(Msg_OKCancelButtons, 1, "@&!*@*@(msg.test.q)Pick %d", 2));
   EXPECT_EQ(2, recorded.calls);
   EXPECT_EQ("Pick 2\n", recorded.text);
   EXPECT_TRUE(LoggedLine("MsgQuestion: Invalid reply: 2 (max = 1). Reposting question.\n"));
   EXPECT_TRUE(LoggedLine("MsgQuestion: Invalid reply: 5 (max = 1).  Using default value.\n"));

   recorded = Recorded();
   // One bad reply does not settle the matter: 7 is refused, then 0 is accepted on the second
   // asking although the default is 1.
   recorded.replies = {7, 0};
   EXPECT_EQ(0, Msg_Question(Msg_OKCancelButtons, 1, "@&!*@*@(msg.test.q)Again"));
   EXPECT_TRUE(LoggedLine("MsgQuestion: msg.test.q reply=0\n"));
   Log_SetOutputFunction(nullptr);
}

TEST(Msg, PostHandsTheLocalisedListToTheCallback) {
   MsgCallback callbacks = Only(RecordPost, nullptr, nullptr);
   CallbacksInUse inUse(callbacks);
   recorded = Recorded();
   Msg_Append("@&!*@*@(msg.test.earlier)Earlier %s", "note");
   Msg_Post(MSG_WARNING, "@&!*@*@(msg.test.post)Posted %d", 9);
   EXPECT_EQ(1, recorded.calls);
   EXPECT_EQ(MSG_WARNING, recorded.severity);
   EXPECT_EQ("msg.test.post", recorded.id);
   // Messages already pending are delivered along with the posted one, oldest first, while the id
   // is that of the posted message.
   EXPECT_EQ("Earlier note\nPosted 9\n", recorded.text);
   EXPECT_FALSE(Msg_HasMessages());

   WithPreferences preferences;
   preferences.Set("msg.noOK", true);
   preferences.Set("msg.noOKnoWarning", true);
   Msg_Post(MSG_INFO, "@&!*@*@(msg.test.quiet)Not shown");
   // Still 1 from the post above: with both preferences set, the informational message never
   // reaches the callback.
   EXPECT_EQ(1, recorded.calls);
   Msg_Post(MSG_ERROR, "@&!*@*@(msg.test.error)Errors always show");
   EXPECT_EQ(2, recorded.calls);
}

TEST(Msg, ByteSizes) {
   // Units step by 1024, and a fraction appears only when there is one: 1536 / 1024 gives "1.5
   // KB", but 1048576 gives "1 MB". The "3.1 GB" case is three times 2^30 plus about a tenth of
   // 2^30.
   const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1023 bytes"},
      {1536, "1.5 KB"},
      {1048576, "1 MB"},
      {1073741824ull * 3 + 107374182ull, "3.1 GB"},
      {1099511627776ull * 2, "2 TB"},
   };
   for (const auto& [size, text] : cases) {
      char* formatted = Msg_FormatSizeInBytes(size);
      EXPECT_STREQ(text, formatted) << size;
      free(formatted);
   }
}

TEST(Msg, CataloguesLocaliseAndMissingOnesWarnOutsideEnglish) {
   TrevaloTesting::TempDir dir;
   std::filesystem::create_directories(dir / "messages/de");
   // The stream is a temporary, so the file is flushed and closed at the end of this statement,
   // before the catalogue is loaded.
   std::ofstream(dir / "messages/de/tool.qmsg")
      << "msg.test.hello = \"Hallo %s\"\n"
         "msg.test.place = \"der Welt\"\n"
         "msg.test.wrong = \"%d wrong\"\n"
         "button.ok = \"_Jawohl\"\n";
   Log_SetOutputFunction(Collect);
   logged.clear();
   Msg_SetLocaleEx("de", "tool", dir.Path().c_str());
   char* locale = Msg_GetLocale();
   EXPECT_STREQ("de", locale);
   free(locale);

   char* text = Msg_Format("@&!*@*@(msg.test.hello)Hello %s", "Welt");
   EXPECT_STREQ("Hallo Welt", text);
   free(text);
   // Format and argument are looked up separately, so "world" becomes "der Welt" inside the
   // translated sentence.
   Msg_Append("@&!*@*@(msg.test.hello)Hello %s", "@&!*@*@(msg.test.place)world");
   // A catalogue format that does not fit the arguments falls back to the
   // message's own.
   Msg_Append("@&!*@*@(msg.test.wrong)%s right", "still");
   EXPECT_STREQ("Hallo der Welt\nstill right\n", Msg_GetMessagesAndReset());
   // The plain text comes from the catalogue's "_Jawohl" with the underscore removed.
   char* button = Msg_GetPlainButtonText(Msg_OKButtons[0]);
   EXPECT_STREQ("Jawohl", button);
   free(button);

   // Emptied so that the check for a missing line speaks only of the calls that follow.
   logged.clear();
   Msg_SetLocaleEx("en_US", "tool", dir.Path().c_str());
   EXPECT_FALSE(LoggedLine("Cannot load message dictionary \"" + (dir / "messages/en_US/tool.qmsg") +
                           "\".\n"));
   Msg_SetLocaleEx("fr", "tool", dir.Path().c_str());
   EXPECT_TRUE(LoggedLine("Cannot load message dictionary \"" + (dir / "messages/fr/tool.qmsg") +
                          "\".\n"));
   locale = Msg_GetLocale();
   EXPECT_STREQ("de", locale);  // the catalogue that loaded stays
   free(locale);
   // A null locale drops the German catalogue, so later tests see the built-in texts again.
   Msg_SetLocaleEx(nullptr, "tool", nullptr);
   locale = Msg_GetLocale();
   EXPECT_EQ(nullptr, locale);
   Log_SetOutputFunction(nullptr);
   Msg_Exit();
}

// Feeds text to standard input for the duration of a call.
class StdinFrom {
public:
   explicit StdinFrom(const std::string& text) {
      int fds[2];
      EXPECT_EQ(0, pipe(fds));
      // Everything is written before anyone reads, so the text has to fit in the pipe's buffer or
      // this would block.
      EXPECT_EQ((ssize_t)text.size(), write(fds[1], text.data(), text.size()));
      // With the last write end closed, a reader gets end of input after the text instead of
      // waiting for more.
      close(fds[1]);
      _saved = dup(0);
      dup2(fds[0], 0);
      close(fds[0]);
      // The end-of-file mark on stdin is sticky; left over from an earlier read, it could hide the
      // new text.
      clearerr(stdin);
   }
   ~StdinFrom() {
      dup2(_saved, 0);
      close(_saved);
      clearerr(stdin);
   }

private:
   int _saved;
};

TEST(Msg, ConsoleQuestionAtEndOfInputTakesTheDefault) {
   const char* const buttons[] = {"zero", "one", "two", nullptr};
   {
      // Spaces and the carriage return around the number are ignored, so this selects button 2 and
      // not the default.
      StdinFrom input(" 2 \r\n");
      EXPECT_EQ(2, Msg_Question(buttons, 1, "@&!*@*@(msg.test.console)Which?"));
   }
   {
      // "x" is no number, 9 lies outside 0 to 2 and the third line is empty, so the default 1 is
      // returned.
      StdinFrom input("x\n9\n\n");  // nothing valid, then end of input
      EXPECT_EQ(1, Msg_Question(buttons, 1, "@&!*@*@(msg.test.console)Which?"));
   }
   {
      // For a hint, end of input counts as continue; the next block shows that typing 1 cancels.
      StdinFrom input("");
      EXPECT_EQ(MSG_HINT_CONTINUE, Msg_Hint(true, "@&!*@*@(msg.test.hint)Note this"));
   }
   {
      StdinFrom input("1\n");
      EXPECT_EQ(MSG_HINT_CANCEL, Msg_Hint(true, "@&!*@*@(msg.test.hint)Note this"));
   }
}

}  // namespace
