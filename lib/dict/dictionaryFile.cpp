// PLACEHOLDER(Base library: dictionary files) stands for the dictionary
// file reader: lines of name = "value" (quoted or unquoted, "|XX" escapes),
// comment and blank lines, metavariables skipped and every file read as
// UTF-8; no line list for writing back, no byte-order mark, encodings,
// duplicate limit, writer or encryption.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "lib/dict/dictionaryInternal.h"
#include "lib/err/err.h"
#include "lib/misc/escape.h"
#include "lib/misc/msg.h"
#include "lib/misc/stdIO.h"
#include "lib/public/posix.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Parses one line: 0 comment or blank, 1 entry (name and value are new
// texts), -1 syntax error.
int ParseLine(const char* line, char** name, char** value) {
   const char* p = line;
   while (IsBlank(*p)) p++;
   if (*p == '\0' || *p == '#') {
      return 0;
   }
   const char* nameStart = p;
   while (*p != '\0' && !IsBlank(*p) && *p != '#' && *p != '=') p++;
   const char* nameEnd = p;
   if (nameEnd == nameStart) {
      return -1;
   }
   while (IsBlank(*p)) p++;
   if (*p != '=') {
      return -1;
   }
   p++;
   while (IsBlank(*p)) p++;
   const char* valueStart;
   const char* valueEnd;
   if (*p == '"') {
      valueStart = ++p;
      while (*p != '\0' && *p != '"') p++;
      if (*p != '"') {
         return -1;
      }
      valueEnd = p++;
   } else {
      valueStart = p;
      while (*p != '\0' && !IsBlank(*p) && *p != '#') p++;
      valueEnd = p;
   }
   while (IsBlank(*p)) p++;
   if (*p != '\0' && *p != '#') {
      return -1;
   }
   *value = Escape_Undo('|', valueStart, (size_t)(valueEnd - valueStart), nullptr);
   if (*value == nullptr) {
      return -1;
   }
   *name = strndup(nameStart, (size_t)(nameEnd - nameStart));
   return 1;
}

bool ReadFile(Dictionary* dict, const char* path, bool append) {
   FILE* stream = Posix_Fopen(path, "r");
   if (stream == nullptr) {
      Msg_Append("@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n", path,
                 Err_ErrString());
      return false;
   }
   struct stat st;
   if (fstat(fileno(stream), &st) != 0) {
      Msg_Append("@&!*@*@(msg.dictionary.load.statFailed)Unable to get information about file "
                 "\"%s\": %s.\n",
                 path, Err_ErrString());
      fclose(stream);
      return false;
   }
   if (S_ISDIR(st.st_mode)) {
      Msg_Append("@&!*@*@(msg.dictionary.load.isDirectory)\"%s\" is a directory.\n", path);
      fclose(stream);
      return false;
   }
   if (!append) {
      Dictionary_Clear(dict);
   }
   bool ok = true;
   for (int number = 1;; number++) {
      char* line = nullptr;
      StdIOStatus status = StdIO_ReadNextLine(stream, &line, 0, nullptr);
      if (status == STDIO_READ_EOF) {
         break;
      }
      if (status == STDIO_READ_ERROR) {
         Msg_Append("@&!*@*@(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n", path,
                    number, Err_ErrString());
         ok = false;
         break;
      }
      char* name = nullptr;
      char* value = nullptr;
      int parsed = ParseLine(line, &name, &value);
      free(line);
      if (parsed < 0) {
         Msg_Append("@&!*@*@(msg.dictionary.read.syntaxError)File \"%s\" line %d: Syntax "
                    "error.\n",
                    path, number);
         ok = false;
         break;
      }
      if (parsed == 1) {
         if (name[0] == '.') {
            // Metavariables (the file's encoding) are not kept.
         } else if (DictionaryFind(dict, name) != nullptr) {
            Msg_Append("@&!*@*@(msg.dictionary.alreadyDefined)File \"%s\" line %d: Variable "
                       "\"%s\" is already defined.\n",
                       path, number, name);
            ok = false;
         } else {
            DictionaryAddText(dict, name, value);
         }
         free(name);
         DictionaryWipeFree(value);
      }
   }
   fclose(stream);
   dict->encoding = 0;
   return ok;
}

}  // namespace

bool Dictionary_Load(Dictionary* dict, const char* path, int) {
   return ReadFile(dict, path, false);
}

bool Dictionary_LoadDefault(Dictionary* dict, const char* path) {
   return Dictionary_Load(dict, path, -1);
}

bool Dictionary_Append(Dictionary* dict, const char* path) { return ReadFile(dict, path, true); }
