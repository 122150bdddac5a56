// Dictionary files: reading the line format from files, streams and
// buffers, the file's character encoding, and writing the dictionary back
// with its comment and unchanged lines as they were.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/dict/dictionaryInternal.h"
#include "lib/dict/dictionaryFile.h"
#include "lib/err/err.h"
#include "lib/file/fileIO.h"
#include "lib/log/log.h"
#include "lib/misc/escape.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/msg.h"
#include "lib/misc/msgList.h"
#include "lib/misc/stdIO.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"
#include "lib/misc/wipe.h"
#include "lib/public/posix.h"
#include "lib/string/str.h"
#include "lib/unicode/unicode.h"
#include "lib/user/userUtil.h"

std::atomic<DictionaryEncryptFn> dictionaryEncrypt{nullptr};

namespace {

// Parse results of one line.
enum {
   PARSE_OK = 0,
   PARSE_COUNTED = 1,  // a duplicate or a bad metavariable value: reading goes on
   PARSE_FATAL = 2,
};

// A file with this many duplicate lines is not a configuration file.
constexpr int kMaxDuplicates = 100;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line parser. Answers 1 for an entry line (name and value are new
// texts, *valueLength the value's bytes), 0 for a comment or blank line,
// -1 for anything else.
int ParseLineText(const char* line, size_t length, char** name, char** value,
                  size_t* valueLength) {
   const char* p = line;
   const char* end = line + length;
   if (memchr(line, '\0', length) != nullptr) {
      return -1;
   }
   while (p < end && IsBlank(*p)) p++;
   if (p == end || *p == '#') {
      return 0;
   }
   const char* nameStart = p;
   while (p < end && !IsBlank(*p) && *p != '#' && *p != '=') p++;
   const char* nameEnd = p;
   if (nameEnd == nameStart) {
      return -1;
   }
   while (p < end && IsBlank(*p)) p++;
   if (p == end || *p != '=') {
      return -1;
   }
   p++;
   while (p < end && IsBlank(*p)) p++;
   const char* valueStart;
   const char* valueEnd;
   if (p < end && *p == '"') {
      valueStart = ++p;
      while (p < end && *p != '"') p++;
      if (p == end) {
         return -1;
      }
      valueEnd = p++;
   } else {
      valueStart = p;
      while (p < end && !IsBlank(*p) && *p != '#') p++;
      valueEnd = p;
   }
   while (p < end && IsBlank(*p)) p++;
   if (p < end && *p != '#') {
      return -1;
   }
   *value = Escape_Undo('|', valueStart, (size_t)(valueEnd - valueStart), valueLength);
   if (*value == nullptr) {
      return -1;
   }
   *name = UTIL_SAFE_STRNDUP(nameStart, (size_t)(nameEnd - nameStart));
   return 1;
}

bool IsEncodingName(const char* name) {
   static const char* const names[] = {".encoding", "config.encoding", "preferences.encoding",
                                       "vmlist.encoding", "snapshot.encoding"};
   for (const char* candidate : names) {
      if (strcasecmp(name, candidate) == 0) {
         return true;
      }
   }
   return false;
}

// Messages that name the file and line have three forms: with a numbered
// line, with the file only, and without a file. The fitting one gets the
// file and line in front of the caller's arguments.
void AddFileMessage(Dictionary* dict, MsgList** messages, const char* withLine,
                    const char* withFile, const char* bare, const char* a = nullptr,
                    const char* b = nullptr, const char* c = nullptr) {
   const char* args[] = {a, b, c};
   int count = 0;
   while (count < 3 && args[count] != nullptr) count++;
   auto put = [&](const char* format, auto... front) {
      switch (count) {
      case 0: MsgList_Append(messages, format, front...); break;
      case 1: MsgList_Append(messages, format, front..., a); break;
      case 2: MsgList_Append(messages, format, front..., a, b); break;
      default: MsgList_Append(messages, format, front..., a, b, c); break;
      }
   };
   if (dict->path != nullptr && dict->lineNumber > 0) {
      put(withLine, dict->path, dict->lineNumber);
   } else if (dict->path != nullptr) {
      put(withFile, dict->path);
   } else {
      put(bare);
   }
}

void AddBadEncodedInput(Dictionary* dict, MsgList** messages, const char* name,
                        const char* value, size_t length, int encoding) {
   char* shown = Unicode_EscapeBuffer(value, (ssize_t)length, STRING_ENCODING_US_ASCII);
   const char* encodingName = Unicode_EncodingEnumToName(encoding);
   AddFileMessage(dict, messages,
                  "@&!*@*@(msg.dictionary.badEncodedInput)File \"%s\" line %d: Value \"%s\" for "
                  "variable \"%s\" is not valid in encoding \"%s\".\n",
                  "@&!*@*@(msg.dictionary.badEncodedInputNoLine)File \"%s\": Value \"%s\" for "
                  "variable \"%s\" is not valid in encoding \"%s\".\n",
                  "@&!*@*@(msg.dictionary.badEncodedInputNoFile)Value \"%s\" for variable \"%s\" "
                  "is not valid in encoding \"%s\".\n",
                  shown, name, encodingName);
   Wipe_FreeText(shown);
}

// Converts a value read in the encoding to UTF-8; none when it is not valid.
char* DecodeValue(const char* value, size_t length, int encoding) {
   if (!Unicode_IsBufferValid(value, (ssize_t)length, encoding)) {
      return nullptr;
   }
   return Unicode_AllocWithLength(value, (ssize_t)length, encoding);
}

// Sets the dictionary's encoding from a name (or the default when none)
// and converts what was read so far to UTF-8.
bool SetEncoding(Dictionary* dict, const char* name, int defaultEncoding, MsgList** messages) {
   int encoding;
   if (name != nullptr) {
      encoding = UnicodeIANALookup(name);
      if (encoding == STRING_ENCODING_UNKNOWN) {
         AddFileMessage(dict, messages,
                        "@&!*@*@(msg.dictionary.unknownEncoding)File \"%s\" (line %d) specifies "
                        "a character encoding (%s) that is not supported.\n",
                        "@&!*@*@(msg.dictionary.unknownEncodingNoLine)File \"%s\": Character "
                        "encoding \"%s\" is not supported.\n",
                        "@&!*@*@(msg.dictionary.unknownEncodingNoFile)Character encoding \"%s\" "
                        "is not supported.\n",
                        name);
         return false;
      }
   } else {
      encoding = Unicode_ResolveEncoding(defaultEncoding);
      if (encoding == STRING_ENCODING_UNKNOWN) {
         return false;
      }
   }
   if (dict->encoding != STRING_ENCODING_UNKNOWN) {
      if (dict->encoding == encoding) {
         return true;
      }
      AddFileMessage(dict, messages,
                     "@&!*@*@(msg.dictionary.hasEncoding)File \"%s\" (line %d) already has "
                     "encoding \"%s\".\n",
                     "@&!*@*@(msg.dictionary.hasEncodingNoLine)File \"%s\" already has encoding "
                     "\"%s\".\n",
                     "@&!*@*@(msg.dictionary.hasEncodingNoFile)The dictionary already has "
                     "encoding \"%s\".\n",
                     Unicode_EncodingEnumToName(dict->encoding));
      return false;
   }
   // What was read before the encoding was known is still in the file's
   // bytes: check all of it first, then convert.
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->line != nullptr && entry->type == DICT_ANY && entry->value.text != nullptr &&
          !Unicode_IsBufferValid(entry->value.text, (ssize_t)strlen(entry->value.text),
                                 encoding)) {
         AddBadEncodedInput(dict, messages, entry->name, entry->value.text,
                            strlen(entry->value.text), encoding);
         return false;
      }
   }
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->line != nullptr && entry->type == DICT_ANY && entry->value.text != nullptr) {
         char* decoded = DecodeValue(entry->value.text, strlen(entry->value.text), encoding);
         Wipe_FreeText(entry->value.text);
         entry->value.text = decoded;
      }
   }
   dict->encoding = encoding;
   return true;
}

// The start of a line, for the log: the name only, since the value may be
// a secret.
std::string LoggableLine(const char* text) {
   const char* equals = strchr(text, '=');
   std::string shown = equals != nullptr ? std::string(text, (size_t)(equals - text)) + "=..."
                                         : std::string(text);
   if (shown.size() > 200) {
      shown.resize(200);
   }
   return shown;
}

int ParseReadLine(Dictionary* dict, const char* text, size_t length, int defaultEncoding,
                  MsgList** messages) {
   char* name = nullptr;
   char* value = nullptr;
   size_t valueLength = 0;
   int kind = ParseLineText(text, length, &name, &value, &valueLength);
   if (kind == 0) {
      DictionaryAppendLine(dict, text, nullptr);
      return PARSE_OK;
   }
   if (kind < 0) {
      Log("%s: syntax error with line, \"%s\".\n", "DictionaryParseReadLine",
          LoggableLine(text).c_str());
      AddFileMessage(dict, messages,
                     "@&!*@*@(msg.dictionary.read.syntaxError)File \"%s\" line %d: Syntax "
                     "error.\n",
                     "@&!*@*@(msg.dictionary.read.syntaxErrorNoLine)File \"%s\": Syntax "
                     "error.\n",
                     "@&!*@*@(msg.dictionary.read.syntaxErrorNoFile)Syntax error.\n");
      return PARSE_FATAL;
   }
   // A "|00" escape cuts the value there: values are NUL-terminated texts.
   valueLength = strnlen(value, valueLength);
   int result = PARSE_OK;
   if (IsEncodingName(name)) {
      result = SetEncoding(dict, value, defaultEncoding, messages) ? PARSE_OK : PARSE_COUNTED;
   } else if (name[0] == '.') {
      Log("%s: \"%s\" line %d: unrecognized metavariable \"%s\"\n", "DictionaryParseReadLine",
          dict->path != nullptr ? dict->path : "", dict->lineNumber, name);
   } else if (DictionaryFind(dict, name) != nullptr) {
      AddFileMessage(dict, messages,
                     "@&!*@*@(msg.dictionary.alreadyDefined)File \"%s\" line %d: Variable \"%s\" "
                     "is already defined.\n",
                     "@&!*@*@(msg.dictionary.alreadyDefinedNoLine)File \"%s\": Variable \"%s\" "
                     "is already defined.\n",
                     "@&!*@*@(msg.dictionary.alreadyDefinedNoFile)Variable \"%s\" is already "
                     "defined.\n",
                     name);
      DictionaryAppendLine(dict, text, nullptr);
      result = PARSE_COUNTED;
   } else if (dict->encoding != STRING_ENCODING_UNKNOWN) {
      char* decoded = DecodeValue(value, valueLength, dict->encoding);
      if (decoded == nullptr) {
         AddBadEncodedInput(dict, messages, name, value, valueLength, dict->encoding);
         result = PARSE_FATAL;
      } else {
         DictionaryAppendLine(dict, text, DictionaryAddText(dict, name, decoded));
         Wipe_FreeText(decoded);
      }
   } else {
      DictionaryAppendLine(dict, text, DictionaryAddText(dict, name, value));
   }
   free(name);
   Wipe_FreeText(value);
   return result;
}

// Settles the encoding once every line is read.
bool FinishEncoding(Dictionary* dict, bool byteOrderMark, int defaultEncoding,
                    MsgList** messages) {
   if (dict->encoding != STRING_ENCODING_UNKNOWN) {
      return true;
   }
   if (byteOrderMark && Unicode_ResolveEncoding(defaultEncoding) != STRING_ENCODING_UTF8) {
      MsgList* dropped = nullptr;
      bool decoded = SetEncoding(dict, "UTF-8", defaultEncoding, &dropped);
      MsgList_Free(dropped);
      if (decoded) {
         return true;
      }
   }
   if (!SetEncoding(dict, nullptr, defaultEncoding, messages)) {
      if (dict->path != nullptr) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.badDefaultEncoding)An error occurred while "
                        "decoding file \"%s\" using the default character encoding.\n",
                        dict->path);
      } else {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.badDefaultEncodingNoFile)Failed to decode the "
                        "dictionary in the default character encoding.\n");
      }
      return false;
   }
   return true;
}

bool ReadLines(Dictionary* dict, FILE* stream, int defaultEncoding, MsgList** messages) {
   bool byteOrderMark = false;
   int duplicates = 0;
   bool failed = false;
   for (dict->lineNumber = 1;; dict->lineNumber++) {
      char* line = nullptr;
      size_t length = 0;
      StdIOStatus status = StdIO_ReadNextLine(stream, &line, 0, &length);
      if (status == STDIO_READ_EOF) {
         break;
      }
      if (status == STDIO_READ_ERROR) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.read.readError)File \"%s\" line %d: %s.\n",
                        dict->path, dict->lineNumber, Err_ErrString());
         failed = true;
         break;
      }
      const size_t lineLength = length;
      const char* text = line;
      if (dict->lineNumber == 1 && length >= 3 && memcmp(line, "\xEF\xBB\xBF", 3) == 0) {
         byteOrderMark = true;
         text += 3;
         length -= 3;
      }
      int result = ParseReadLine(dict, text, length, defaultEncoding, messages);
      // All the line read, the byte order mark's three bytes included.
      Wipe_FreeBytes(line, lineLength);
      if (result == PARSE_FATAL) {
         failed = true;
         break;
      }
      if (result == PARSE_COUNTED && ++duplicates > kMaxDuplicates) {
         Log("%s: \"%s\" line %d: too many duplicate entries in dictionary, quitting.\n",
             "DictionaryReadLines", dict->path, dict->lineNumber);
         failed = true;
         break;
      }
   }
   dict->lineNumber = 0;
   if (failed) {
      return false;
   }
   return FinishEncoding(dict, byteOrderMark, defaultEncoding, messages) && duplicates == 0;
}

void ClearForLoad(Dictionary* dict) {
   Dictionary_Clear(dict);
   DictionaryReleaseCrypto(dict);
}

void SetPath(Dictionary* dict, const char* path) {
   free(dict->path);
   dict->path = path != nullptr ? UTIL_SAFE_STRDUP(path) : nullptr;
}

void Deliver(MsgList* messages) {
   Msg_AppendMsgList(messages);
   MsgList_Free(messages);
}

bool ReadPath(Dictionary* dict, const char* path, bool append, int defaultEncoding) {
   MsgList* messages = nullptr;
   bool standardInput = strcmp(path, "-") == 0;
   const char* shownPath = standardInput ? "<stdin>" : path;
   FILE* stream = standardInput ? stdin : Posix_Fopen(path, "r");
   if (stream == nullptr) {
      MsgList_Append(&messages,
                     "@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n",
                     shownPath, Err_ErrString());
      Deliver(messages);
      return false;
   }
   struct stat st;
   bool ok = true;
   if (fstat(fileno(stream), &st) != 0) {
      MsgList_Append(&messages,
                     "@&!*@*@(msg.dictionary.load.statFailed)Unable to get information about "
                     "file \"%s\": %s.\n",
                     shownPath, Err_ErrString());
      ok = false;
   } else if (S_ISDIR(st.st_mode)) {
      MsgList_Append(&messages, "@&!*@*@(msg.dictionary.load.isDirectory)\"%s\" is a directory.\n",
                     shownPath);
      ok = false;
   }
   if (ok) {
      if (!append) {
         ClearForLoad(dict);
      }
      SetPath(dict, shownPath);
      ok = ReadLines(dict, stream, defaultEncoding, &messages);
      SetPath(dict, nullptr);
   }
   if (!standardInput) {
      fclose(stream);
   }
   Deliver(messages);
   return ok;
}

bool ReadDescriptor(Dictionary* dict, FileIODescriptor* file, bool append,
                    int defaultEncoding) {
   MsgList* messages = nullptr;
   const char* name = FileIO_Filename(file) != nullptr ? FileIO_Filename(file) : "";
   int64_t position = FileIO_Seek(file, 0, FIO_SEEK_CURRENT);
   if (position < 0 || FileIO_Seek(file, 0, FIO_SEEK_BEGIN) < 0) {
      MsgList_Append(&messages,
                     "@&!*@*@(msg.dictionary.loadFile.seekFailed)Cannot seek file \"%s\": %s.\n",
                     name, Err_ErrString());
      Deliver(messages);
      return false;
   }
   FILE* stream = FileIO_ToStdioStream(file);
   if (stream == nullptr) {
      MsgList_Append(&messages,
                     "@&!*@*@(msg.dictionary.load.openFailed)Cannot open file \"%s\": %s.\n",
                     name, Err_ErrString());
      Deliver(messages);
      return false;
   }
   if (!append) {
      ClearForLoad(dict);
   }
   SetPath(dict, name);
   bool ok = ReadLines(dict, stream, defaultEncoding, &messages);
   SetPath(dict, nullptr);
   fclose(stream);
   FileIO_Seek(file, position, FIO_SEEK_BEGIN);
   Deliver(messages);
   return ok;
}

// ---- Writing ----

// Bytes written as "|XX" in a value.
const int* EscapeTable(void) {
   static const int* const table = [] {
      static int bytes[256] = {};
      for (int c = 0; c < 0x20; c++) {
         bytes[c] = c != '\t';
      }
      bytes['"'] = 1;
      bytes['|'] = 1;
      bytes[0x7f] = 1;
      return bytes;
   }();
   return table;
}

}  // namespace

void DictionaryAppendWrittenLine(std::string* out, const char* name, const char* bytes,
                                 size_t length) {
   size_t escapedLength = 0;
   char* escaped = Escape_Do("|", EscapeTable(), bytes, length, &escapedLength);
   BASE_ASSERT_BUG(-1, escaped != nullptr);
   out->append(name);
   out->append(" = \"");
   out->append(escaped, escapedLength);
   out->append("\"\n");
   Wipe_FreeBytes(escaped, escapedLength);
}

namespace {

// Writes an entry anew in the dictionary's encoding; false (with a message)
// when a text does not fit the encoding.
bool AppendEntry(Dictionary* dict, const DictionaryEntry* entry, std::string* out,
                 MsgList** unfit) {
   char buffer[64];
   const char* text = buffer;
   switch (entry->type) {
   case DICT_ANY:
   case DICT_STRING: {
      const char* value = entry->value.text != nullptr ? entry->value.text : "";
      size_t length = 0;
      char* bytes = (char*)Unicode_GetAllocBytesWithLength(value, dict->encoding, -1, &length);
      if (bytes == nullptr) {
         MsgList_Append(unfit,
                        "@&!*@*@(msg.dictionary.badEncodedOutput)Value \"%s\" for variable "
                        "\"%s\" is not valid in the \"%s\" encoding.\n",
                        DictionaryIsSecretName(entry->name) ? "<not printed>" : value, entry->name, Unicode_EncodingEnumToName(dict->encoding));
         return false;
      }
      DictionaryAppendWrittenLine(out, entry->name, bytes, length);
      Wipe_FreeBytes(bytes, length);
      return true;
   }
   case DICT_BOOL: text = entry->value.boolean ? "TRUE" : "FALSE"; break;
   case DICT_LONG: snprintf(buffer, sizeof buffer, "%d", entry->value.int32); break;
   case DICT_DOUBLE: snprintf(buffer, sizeof buffer, "%g", entry->value.float64); break;
   case DICT_TRISTATE:
      text = entry->value.tristate == -1 ? "DEFAULT" : entry->value.tristate == 1 ? "TRUE"
                                                                                  : "FALSE";
      break;
   case DICT_INT64: snprintf(buffer, sizeof buffer, "%ld", (long)entry->value.int64); break;
   default: BASE_NOT_REACHED();
   }
   DictionaryAppendWrittenLine(out, entry->name, text, strlen(text));
   return true;
}

// One pass of the writer: the clear part and the part to encrypt (already
// encrypted when asked). False with *unfit set when a value does not fit
// the encoding; false without it when encryption failed.
bool BuildText(Dictionary* dict, bool encrypt, std::string* clear, std::string* rest,
               MsgList** unfit) {
   if (dict->encoding == STRING_ENCODING_UNKNOWN) {
      dict->encoding = Unicode_GetCurrentEncoding();
   }
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      entry->written = false;
   }
   bool ok = true;
   DictionaryLine* line = dict->firstLine;
   for (; line != nullptr && line->entry == nullptr && line->text[0] == '#'; line = line->next) {
      clear->append(line->text);
      clear->push_back('\n');
   }
   const char* encodingName = Unicode_EncodingEnumToName(dict->encoding);
   DictionaryAppendWrittenLine(clear, ".encoding", encodingName, strlen(encodingName));

   bool encrypting = encrypt && dict->keySafe != nullptr;
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->sticky && (entry->line == nullptr || dict->keySafe != nullptr)) {
         entry->written = true;
         ok = AppendEntry(dict, entry, clear, unfit) && ok;
      }
   }
   if (encrypting) {
      for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
         if (entry->plain && !entry->written) {
            entry->written = true;
            ok = AppendEntry(dict, entry, clear, unfit) && ok;
         }
      }
   }
   std::string* out = encrypting ? rest : clear;
   for (; line != nullptr; line = line->next) {
      DictionaryEntry* entry = line->entry;
      if (entry == nullptr) {
         out->append(line->text);
         out->push_back('\n');
         continue;
      }
      if (entry->written) {
         continue;
      }
      entry->written = true;
      if (!entry->modified || entry->isDefault) {
         out->append(line->text);
         out->push_back('\n');
      } else {
         ok = AppendEntry(dict, entry, out, unfit) && ok;
      }
   }
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (!entry->written && !entry->isDefault) {
         entry->written = true;
         ok = AppendEntry(dict, entry, out, unfit) && ok;
      }
   }
   if (!ok || !encrypting) {
      return ok;
   }
   if (rest->empty()) {
      rest->push_back('\n');
   }
   std::string lines;
   DictionaryEncryptFn encryptData = dictionaryEncrypt.load();
   if (encryptData == nullptr || !encryptData(dict, *rest, &lines)) {
      Wipe_String(rest);
      return false;
   }
   Wipe_String(rest);
   *rest = std::move(lines);
   return true;
}

void MarkTextEntriesModified(Dictionary* dict) {
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->type == DICT_ANY || entry->type == DICT_STRING) {
         entry->modified = true;
      }
   }
}

// Writes text over the open file from its start and cuts it there.
bool WriteInPlace(FileIODescriptor* file, const std::string& text, MsgList** messages) {
   const char* name = FileIO_Filename(file) != nullptr ? FileIO_Filename(file) : "";
   FILE* stream = FileIO_ToStdioStream(file);
   if (stream == nullptr) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.descToStream)An error occurred while "
                     "converting the descriptor of file \"%s\" while it is open: %s.\n",
                     name, Err_ErrString());
      return false;
   }
   bool ok = false;
   if (fseek(stream, 0, SEEK_SET) != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.seek)An error occurred while seeking "
                     "within configuration file \"%s\":%s.\n",
                     name, Err_ErrString());
   } else if (fwrite(text.data(), 1, text.size(), stream) != text.size() || fflush(stream) != 0) {
      // The flush belongs to the write: a buffered write fails only there.
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.write)An error occurred while writing "
                     "configuration file \"%s\": %s.\n",
                     name, Err_ErrString());
   } else if (ftruncate(fileno(stream), (off_t)text.size()) != 0) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.truncate)An error occurred while "
                     "truncating configuration file \"%s\":%s.\n",
                     name, Err_ErrString());
   } else {
      ok = true;
      if (fflush(stream) != 0) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.writefile.flush)An error occurred while "
                        "flushing configuration file \"%s\": %s.\n",
                        name, Err_ErrString());
      } else if (fsync(fileno(stream)) != 0) {
         MsgList_Append(messages,
                        "@&!*@*@(msg.dictionary.writefile.sync)An error occurred while syncing "
                        "configuration file \"%s\": %s.\n",
                        name, Err_ErrString());
      }
   }
   fclose(stream);
   return ok;
}

bool WriteFileText(Dictionary* dict, FileIODescriptor* file, FileIODescriptor* callerTemp,
                   MsgList** messages) {
   char* buffer = nullptr;
   size_t size = 0;
   if (!Dictionary_WriteToBuffer(dict, true, &buffer, &size)) {
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.export)An error occurred while exporting "
                     "a dictionary to a buffer.\n");
      return false;
   }
   std::string text(buffer, size - 1);
   Wipe_FreeBytes(buffer, size);

   FileIODescriptor ownTemp;
   FileIO_Invalidate(&ownTemp);
   FileIODescriptor* temp = callerTemp;
   char* tempName = nullptr;
   uint32_t tempAccess = 0;
   if (temp == nullptr) {
      if (FileIO_AtomicTempFile(file, &ownTemp) == FIO_SUCCESS) {
         temp = &ownTemp;
      }
   } else {
      tempName = UTIL_SAFE_STRDUP(FileIO_Filename(temp));
      tempAccess = temp->access;
   }
   bool ok;
   if (temp == nullptr) {
      ok = WriteInPlace(file, text, messages);
   } else if (!WriteInPlace(temp, text, messages)) {
      ok = false;
   } else if (FileIO_AtomicUpdate(temp, file)) {
      ok = true;
   } else if (HostType_OSIsKelvo()) {
      // Its file systems may not allow writing in place either: report the
      // rename's failure.
      int error = errno;
      MsgList_Append(messages,
                     "@&!*@*@(msg.dictionary.writefile.write)An error occurred while writing "
                     "configuration file \"%s\": %s.\n",
                     FileIO_Filename(file), Err_Errno2String(error));
      ok = false;
   } else {
      // A bind-mounted file cannot be renamed over: write it where it is.
      ok = FileIO_IsValid(file) && WriteInPlace(file, text, messages);
   }
   if (temp == &ownTemp && FileIO_IsValid(&ownTemp)) {
      FileIO_CloseAndUnlink(&ownTemp);
   }
   if (tempName != nullptr) {
      if (!FileIO_IsValid(callerTemp)) {
         FileIO_Open(callerTemp, tempName, tempAccess, FIO_OPEN_OR_CREATE);
      }
      free(tempName);
   }
   Wipe_String(&text);
   return ok;
}

}  // namespace

bool Dictionary_Load(Dictionary* dict, const char* path, int defaultEncoding) {
   return ReadPath(dict, path, false, defaultEncoding);
}

bool Dictionary_LoadDefault(Dictionary* dict, const char* path) {
   return Dictionary_Load(dict, path, STRING_ENCODING_DEFAULT);
}

bool Dictionary_Append(Dictionary* dict, const char* path) {
   return ReadPath(dict, path, true, STRING_ENCODING_DEFAULT);
}

bool Dictionary_LoadFile(Dictionary* dict, FileIODescriptor* file, int defaultEncoding) {
   return ReadDescriptor(dict, file, false, defaultEncoding);
}

bool Dictionary_LoadFileDefault(Dictionary* dict, FileIODescriptor* file) {
   return ReadDescriptor(dict, file, false, STRING_ENCODING_DEFAULT);
}

bool Dictionary_AppendFile(Dictionary* dict, FileIODescriptor* file) {
   return ReadDescriptor(dict, file, true, STRING_ENCODING_DEFAULT);
}

bool Dictionary_LoadFromBuffer(Dictionary* dict, const char* text, bool append,
                               int defaultEncoding) {
   MsgList* messages = nullptr;
   if (!append) {
      ClearForLoad(dict);
   }
   bool counted = false;
   bool fatal = false;
   const char* p = text;
   while (*p != '\0' && !fatal) {
      const char* newline = strchr(p, '\n');
      size_t length = newline != nullptr ? (size_t)(newline - p) : strlen(p);
      size_t lineLength = length > 0 && p[length - 1] == '\r' && newline != nullptr ? length - 1
                                                                                    : length;
      std::string line(p, lineLength);
      int result = ParseReadLine(dict, line.c_str(), line.size(), defaultEncoding, &messages);
      Wipe_String(&line);
      fatal = result == PARSE_FATAL;
      counted = counted || result == PARSE_COUNTED;
      p += length + (newline != nullptr ? 1 : 0);
   }
   bool ok = !fatal && FinishEncoding(dict, false, defaultEncoding, &messages) && !counted;
   Deliver(messages);
   return ok;
}

bool Dictionary_WriteToBuffer(Dictionary* dict, bool encrypt, char** out, size_t* size) {
   *out = nullptr;
   *size = 0;
   for (;;) {
      std::string clear;
      std::string rest;
      MsgList* unfit = nullptr;
      bool ok = BuildText(dict, encrypt, &clear, &rest, &unfit);
      if (!ok && unfit != nullptr && dict->encoding != STRING_ENCODING_UTF8) {
         // Some value does not fit the file's encoding: move the file to
         // UTF-8, which holds every text, and write everything anew.
         MsgList_Log(unfit);
         MsgList_Free(unfit);
         Wipe_String(&clear);
         Wipe_String(&rest);
         Log("%s: upgrading encoding from %s to %s\n", "Dictionary_WriteToBuffer",
             Unicode_EncodingEnumToName(dict->encoding), "UTF-8");
         dict->encoding = STRING_ENCODING_UTF8;
         MarkTextEntriesModified(dict);
         continue;
      }
      if (!ok) {
         Deliver(unfit);
         Wipe_String(&clear);
         Wipe_String(&rest);
         return false;
      }
      clear.append(rest);
      *size = clear.size() + 1;
      *out = (char*)UTIL_SAFE_MALLOC(*size);
      memcpy(*out, clear.c_str(), *size);
      Wipe_String(&clear);
      Wipe_String(&rest);
      return true;
   }
}

bool Dictionary_WriteFile(Dictionary* dict, FileIODescriptor* file, FileIODescriptor* temp) {
   MsgList* messages = nullptr;
   bool ok = WriteFileText(dict, file, temp, &messages);
   Deliver(messages);
   return ok;
}

bool Dictionary_Write(Dictionary* dict, const char* path) {
   MsgList* messages = nullptr;
   struct stat st;
   // A new file may hold secrets in its plain entries: owner only.
   int mode = Posix_Stat(path, &st) == 0 ? (int)(st.st_mode & 07777) : 0600;
   FileIODescriptor file;
   FileIO_Invalidate(&file);
   FileIOResult result = FileIO_Create(&file, path, FIO_READ | FIO_WRITE, FIO_OPEN_OR_CREATE, mode);
   if (result != FIO_SUCCESS) {
      int error = errno;
      if (error == EPERM || error == EACCES || error == EROFS) {
         MsgList_Append(&messages,
                        "@&!*@*@(msg.dictionary.permissions)Access to \"%s\" failed due to file "
                        "system permissions issues\n",
                        path);
      } else if (error == ENAMETOOLONG) {
         MsgList_Append(&messages, "@&!*@*@(msg.dictionary.nameTooLong)%s",
                        Err_Errno2String(error));
      } else {
         MsgList_Append(&messages,
                        "@&!*@*@(msg.dictionary.open)Cannot open configuration file \"%s\": "
                        "%s.\n",
                        path, Err_Errno2String(error));
      }
      Deliver(messages);
      return false;
   }
   bool ok = WriteFileText(dict, &file, nullptr, &messages);
   if (FileIO_IsValid(&file) && FileIO_Close(&file) != 0) {
      MsgList_Append(&messages,
                     "@&!*@*@(msg.dictionary.close)An error occurred while closing "
                     "configuration file \"%s\": %s.\n",
                     path, Err_ErrString());
      ok = false;
   }
   Deliver(messages);
   return ok;
}

bool Dictionary_SetExecutableHeader(Dictionary* dict, const char* interpreter) {
   if (dict->firstLine != nullptr && strncmp(dict->firstLine->text, "#!", 2) == 0) {
      return false;
   }
   char* line = Str_SafeAsprintf(nullptr, "#!%s", interpreter);
   DictionaryInsertLine(dict, dict->firstLine, line);
   free(line);
   return true;
}

bool Dictionary_MakeExecutable(const char* path) {
   struct stat st;
   if (Posix_Stat(path, &st) != 0) {
      Log("%s: cannot stat configuration file %s: %s\n", "Dictionary_MakeExecutable", path,
          Err_ErrString());
      return false;
   }
   mode_t mode = st.st_mode & 07777;
   if (Posix_Chmod(path, mode | ((mode >> 2) & 0111)) != 0) {
      Log("%s: cannot change mode of file %s: %s\n", "Dictionary_MakeExecutable", path,
          Err_ErrString());
      return false;
   }
   return true;
}

char* Dictionary_DeriveFileName(Dictionary* dict, const char* basePath, const char* key,
                                const char* extension) {
   char name[1024];
   if (extension != nullptr) {
      Str_Snprintf(name, sizeof name, "%s.%s", key, extension);
   } else {
      Str_Snprintf(name, sizeof name, "%s", key);
   }
   const char* none = nullptr;
   const char* value = *(char**)Dictionary_Get(dict, &none, DICT_STRING, name);
   if (value == nullptr || *value == '\0') {
      return nullptr;
   }
   char* path = Util_BuildSiblingPath(basePath, value, nullptr);
   if (path == nullptr || *path == '\0') {
      Warning("%s: couldn't get filename\n", "Dictionary_DeriveFileName");
      free(path);
      return nullptr;
   }
   return path;
}

DictionaryLine* DictionaryEnsureLeadingLines(Dictionary* dict, const char* const* texts) {
   DictionaryLine* line = dict->firstLine;
   const char* const* text = texts;
   while (*text != nullptr && line != nullptr && line->entry == nullptr &&
          strcmp(line->text, *text) == 0) {
      line = line->next;
      text++;
   }
   if (*text == nullptr) {
      return line;
   }
   DictionaryLine* first = nullptr;
   DictionaryLine* before = dict->firstLine;
   for (text = texts; *text != nullptr; text++) {
      DictionaryLine* added = DictionaryInsertLine(dict, before, *text);
      if (first == nullptr) {
         first = added;
      }
   }
   return first;
}
