// The console defaults of the message callbacks: posts on standard error,
// questions and hints answered on standard input, progress on one line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/misc/msgInternal.h"
#include "lib/productState/productState.h"

namespace {

// Reads one line of standard input as a number in [0, limit); -1 when the
// line is not such a number, -2 at end of input.
int ReadChoice(int limit) {
   char line[1024];
   if (fgets(line, sizeof line, stdin) == nullptr) {
      return -2;
   }
   if (strchr(line, '\n') == nullptr) {
      // Drop the rest of an overlong line.
      int c;
      while ((c = getchar()) != '\n' && c != EOF) {
      }
   }
   const char* p = line;
   while (*p == ' ' || *p == '\t' || *p == '\r') p++;
   if (*p < '0' || *p > '9') {
      return -1;
   }
   char* end;
   errno = 0;
   long value = strtol(p, &end, 10);
   while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') end++;
   if (*end != '\0' || errno == ERANGE || value >= limit) {
      return -1;
   }
   return (int)value;
}

std::mutex progressMutex;
char progressText[81];

}  // namespace

void MsgPostStderr(int severity, const char* id, const char* text) {
   (void)id;
   const char* severityText = severity >= 0 && severity < MSG_NUM_SEVERITIES &&
                                    Msg_Severities[severity] != nullptr
                                 ? MsgDefaultText(Msg_Severities[severity])
                                 : "";
   fprintf(stderr, "\n%s %s:\n%s\n", ProductState_GetName(), severityText, text);
}

int MsgQuestionStdio(const char* const* names, int defaultAnswer, const char* id,
                     const char* text) {
   (void)id;
   int count = 0;
   while (names[count] != nullptr) count++;
   char* question = Msg_GetString("@&!*@*@(msg.msg.question)Question");
   char* prompt =
      Msg_Format("@&!*@*@(msg.msg.chooseNumber)Select a number from 0-%d: ", count - 1);
   int answer;
   for (;;) {
      fprintf(stderr, "\n\n%s %s:\n%s\n", ProductState_GetName(), question, text);
      for (int i = 0; i < count; i++) {
         fprintf(stderr, "%d) %s\n", i, names[i]);
      }
      fprintf(stderr, "\n%s", prompt);
      fflush(stderr);
      answer = ReadChoice(count);
      if (answer == -2) {
         // Nobody can answer any more: take the default rather than ask for ever.
         answer = defaultAnswer;
         break;
      }
      if (answer >= 0) {
         break;
      }
   }
   free(prompt);
   free(question);
   return answer;
}

int MsgHintStdio(bool cancelButton, const char* id, const char* text) {
   (void)id;
   char* hint = Msg_GetString("@&!*@*@(msg.msg.hint)Hint");
   char* ok = Msg_GetString("@&!*@*@(button.ok)OK");
   char* cancel = Msg_GetString("@&!*@*@(button.cancel)Cancel");
   int choices = cancelButton ? 2 : 1;
   int answer;
   for (;;) {
      fprintf(stderr, "\n\n%s %s:\n%s\n", ProductState_GetName(), hint, text);
      fprintf(stderr, "%d) %s\n", 0, ok);
      if (cancelButton) {
         fprintf(stderr, "%d) %s\n", 1, cancel);
      }
      fflush(stderr);
      answer = ReadChoice(choices);
      if (answer == -2) {
         answer = MSG_HINT_CONTINUE;  // end of input: OK, the choice always offered
         break;
      }
      if (answer >= 0) {
         break;
      }
   }
   free(cancel);
   free(ok);
   free(hint);
   return answer == 0 ? MSG_HINT_CONTINUE : MSG_HINT_CANCEL;
}

int MsgProgressStdio(const char* id, const char* text, int percent, bool cancelButton) {
   (void)id;
   (void)cancelButton;
   std::lock_guard<std::mutex> guard(progressMutex);
   if (percent < 0) {
      snprintf(progressText, sizeof progressText, "%.80s", text != nullptr ? text : "");
   }
   char line[128];
   snprintf(line, sizeof line, "%.*s (%d%%)", 64, progressText, percent);
   fprintf(stderr, "\r%-*.*s", 79, 79, line);
   if (percent > 100) {
      fprintf(stderr, "\n");
   }
   fflush(stderr);
   return 0;
}
