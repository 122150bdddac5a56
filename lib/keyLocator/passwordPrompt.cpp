// The console password prompt: one line of standard input read with the
// terminal's echo turned off.
#include "lib/keyLocator/passwordPrompt.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/log/log.h"
#include "lib/misc/stdIO.h"
#include "lib/misc/wipe.h"
#include "lib/public/posix.h"

char* GetPassword(const char* prompt) {
   const char* self = "GetPassword";
   struct termios saved;
   if (tcgetattr(STDIN_FILENO, &saved) != 0) {
      Warning("%s: couldn't get console attributes", self);
      return nullptr;
   }
   struct termios quiet = saved;
   quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
   if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
      Warning("%s: couldn't set console attributes", self);
      return nullptr;
   }
   if (prompt != nullptr) {
      Posix_Fprintf(stderr, "%s", prompt);
      fflush(stderr);
   }
   char* line = nullptr;
   size_t length = 0;
   if (StdIO_ReadNextLine(stdin, &line, 0, &length) == STDIO_READ_LINE) {
      Posix_Fprintf(stderr, "\n");
   } else {
      line = nullptr;
   }
   if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved) != 0) {
      Warning("%s: couldn't reset console attributes", self);
   }
   return line;
}

char* GetPasswordConfirmed(const char* prompt, bool confirm) {
   if (!confirm) {
      return GetPassword(prompt);
   }
   while (true) {
      char* first = GetPassword(prompt);
      if (first == nullptr || first[0] == '\0') {
         return first;
      }
      char* second = GetPassword("again: ");
      if (second == nullptr) {
         Util_ZeroFreeString(first);
         return nullptr;
      }
      if (strcmp(first, second) == 0) {
         Util_ZeroFreeString(second);
         return first;
      }
      Posix_Fprintf(stderr, "no match\n");
      Util_ZeroFreeString(first);
      Util_ZeroFreeString(second);
   }
}

void ZeroAndFree(void* buffer, size_t length) { Wipe_FreeBytes(buffer, length); }

void Util_ZeroFreeString(char* text) { Wipe_FreeText(text); }
