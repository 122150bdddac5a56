// Configuration dictionaries: entries, typed access and conversion.
#include "lib/dict/dictionary.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "lib/dict/dictionaryInternal.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/msg.h"
#include "lib/misc/msgList.h"
#include "lib/misc/wipe.h"
#include "lib/string/str.h"
#include "lib/misc/util.h"

namespace {

// Keeps configuration entries in a doubly linked list that preserves insertion order, with a hash
// index beside it that finds names without regard to case. Entries read from lines start as
// untyped text (DICT_ANY), and the first typed Get or Set converts that text once through
// DictionaryConvertValue and fixes the type. Get hands out addresses inside entries, so callers
// depend on an entry staying alive and on its value not being replaced. A second list holds text
// lines that may be tied to entries, and removing an entry removes its line too. The flags
// isDefault, modified, sticky and plain record where a value came from and steer export, logging
// and visibility. The formatted variants build a name and then go through the same Get, Set,
// GetEnum and Unset.
bool IsTextType(int type) { return type == DICT_ANY || type == DICT_STRING; }

// Call this while entry->type still describes the stored value, that is before StoreCopy, which
// overwrites the type and does not release an old text. Clearing the pointer lets the entry be
// freed again without a double free.
void FreeValue(DictionaryEntry* entry) {
   if (IsTextType(entry->type)) {
      Wipe_FreeText(entry->value.text);
      entry->value.text = nullptr;
   }
}

// value points at a variable of the given type, so for text it is the address of a char pointer
// and not the characters themselves. Text is duplicated and owned by the entry; a null text stays
// null.
void StoreCopy(DictionaryEntry* entry, int type, const void* value) {
   entry->type = type;
   switch (type) {
   case DICT_ANY:
   case DICT_STRING: {
      const char* text = *(const char* const*)value;
      entry->value.text = text != nullptr ? UTIL_SAFE_STRDUP(text) : nullptr;
      break;
   }
   case DICT_BOOL: entry->value.boolean = *(const bool*)value; break;
   case DICT_LONG: entry->value.int32 = *(const int32_t*)value; break;
   case DICT_DOUBLE: entry->value.float64 = *(const double*)value; break;
   case DICT_TRISTATE: entry->value.tristate = *(const int32_t*)value; break;
   case DICT_INT64: entry->value.int64 = *(const int64_t*)value; break;
   default: BASE_NOT_REACHED();
   }
}

// value must already be in the entry's own type; Dictionary_Set converts before it asks.
bool SameValue(const DictionaryEntry* entry, const void* value) {
   switch (entry->type) {
   case DICT_ANY:
   case DICT_STRING: {
      const char* text = *(const char* const*)value;
      // Null equals only null here: a null text and an empty text count as different values. This
      // test also keeps null away from strcmp.
      if (entry->value.text == nullptr || text == nullptr) {
         return entry->value.text == text;
      }
      return strcmp(entry->value.text, text) == 0;
   }
   case DICT_BOOL: return entry->value.boolean == *(const bool*)value;
   case DICT_LONG: return entry->value.int32 == *(const int32_t*)value;
   case DICT_DOUBLE: return entry->value.float64 == *(const double*)value;
   case DICT_TRISTATE: return entry->value.tristate == *(const int32_t*)value;
   case DICT_INT64: return entry->value.int64 == *(const int64_t*)value;
   default: BASE_NOT_REACHED();
   }
}

// The address lies inside the entry, so it is good only as long as the entry exists, and a later
// Set or Merge changes what is read through it.
void* ValueAddress(DictionaryEntry* entry) {
   switch (entry->type) {
   case DICT_ANY:
   case DICT_STRING: return &entry->value.text;
   case DICT_BOOL: return &entry->value.boolean;
   case DICT_LONG: return &entry->value.int32;
   case DICT_DOUBLE: return &entry->value.float64;
   case DICT_TRISTATE: return &entry->value.tristate;
   case DICT_INT64: return &entry->value.int64;
   default: BASE_NOT_REACHED();
   }
}

// Was the whole text consumed?
bool Consumed(const char* end) { return *end == '\0'; }

// A conversion message goes to the caller's list, or to the thread's.
void Complain(MsgList** messages, const char* idFmt, ...) __attribute__((format(printf, 2, 3)));
// Passing the address of a list, even of an empty one, diverts the message from the thread's list.
// TypeEntryQuietly relies on that to drop messages.
void Complain(MsgList** messages, const char* idFmt, ...) {
   va_list args;
   va_start(args, idFmt);
   if (messages != nullptr) {
      MsgList_VAppend(messages, idFmt, args);
   } else {
      Msg_AppendV(idFmt, args);
   }
   va_end(args);
}

}  // namespace

// Only the member of out that belongs to type is written. For the text types that is a fresh copy
// owned by the caller. Rejected text yields the default, or a fixed fallback when defaultValue is
// null, so out is filled in every case; name serves only the messages.
void DictionaryConvertValue(const char* name, const char* text, int type,
                            const void* defaultValue, DictionaryValue* out, MsgList** messages) {
   // A null text converts like an empty one: 0 for the numeric types, but true for DICT_BOOL and 1
   // for DICT_TRISTATE, because Dictionary_ParseBool takes the empty text as true.
   if (text == nullptr) {
      text = "";
   }
   switch (type) {
   case DICT_ANY:
   case DICT_STRING:
      out->text = UTIL_SAFE_STRDUP(text);
      return;
   case DICT_BOOL: {
      bool invalid = false;
      bool value = Dictionary_ParseBool(text, &invalid);
      // Without a default, an invalid text silently becomes false, the value Dictionary_ParseBool
      // returns along with invalid.
      if (invalid && defaultValue != nullptr) {
         value = *(const bool*)defaultValue;
         Complain(messages, "@&!*@*@(msg.dictionary.notBoolean)Value \"%s\" for variable \"%s\" is not "
                    "a valid boolean value. Using value \"%s\".\n",
                    text, name, value ? "TRUE" : "FALSE");
      }
      out->boolean = value;
      return;
   }
   case DICT_LONG: {
      char* end;
      // strtol sets errno on overflow but does not clear it on success, so a leftover ERANGE would
      // make a good number look too large.
      errno = 0;
      // Base 0 lets the prefix choose the base: "16" is 16, "0x10" is 16 and "010" is 8.
      long value = strtol(text, &end, 0);
      if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
         // Retry unsigned: 0xffffffff is a valid 32-bit pattern.
         errno = 0;
         unsigned long unsignedValue = strtoul(text, &end, 0);
         // LONG_MAX marks a text that does not fit in 32 bits even unsigned. With a 64-bit long,
         // "0xffffffff" gives 4294967295, which passes and is cast to -1, while "4294967296"
         // exceeds UINT32_MAX and takes the fallback below. end now comes from strtoul, so the
         // check for leftover characters still holds.
         value = errno == ERANGE || unsignedValue > UINT32_MAX ? LONG_MAX
                                                                : (long)(int32_t)unsignedValue;
         if (value == LONG_MAX) {
            int32_t fallback = defaultValue != nullptr ? *(const int32_t*)defaultValue : 0;
            Complain(messages, "@&!*@*@(msg.dictionary.integerTooBig)Value \"%s\" for variable \"%s\" is "
                       "too large. Using value \"%d\".\n",
                       text, name, fallback);
            out->int32 = fallback;
            return;
         }
      }
      // As strtol reads it, an empty text is 0: only characters left over
      // make the text invalid.
      if (!Consumed(end)) {
         int32_t fallback = defaultValue != nullptr ? *(const int32_t*)defaultValue : 0;
         Complain(messages, "@&!*@*@(msg.dictionary.notInteger)Value \"%s\" for variable \"%s\" is not "
                    "a valid integer value. Using value \"%d\".\n",
                    text, name, fallback);
         out->int32 = fallback;
         return;
      }
      out->int32 = (int32_t)value;
      return;
   }
   case DICT_DOUBLE: {
      char* end;
      double value = strtod(text, &end);
      // "1.5" is consumed whole, while "1.5x" leaves end at the "x" and takes the fallback.
      if (!Consumed(end)) {
         double fallback = defaultValue != nullptr ? *(const double*)defaultValue : 0.0;
         Complain(messages, "@&!*@*@(msg.dictionary.notFloat)Value \"%s\" for variable \"%s\" is not a "
                    "valid floating point value. Using value \"%f\".\n",
                    text, name, fallback);
         value = fallback;
      }
      out->float64 = value;
      return;
   }
   case DICT_TRISTATE: {
      bool invalid = false;
      // The boolean words are tried first, so whatever DICT_BOOL accepts gives 1 or 0 here; only
      // the remaining texts are compared with the words for -1.
      bool value = Dictionary_ParseBool(text, &invalid);
      if (!invalid) {
         out->tristate = value ? 1 : 0;
      } else if (strcasecmp(text, "default") == 0 || strcasecmp(text, "dontcare") == 0 ||
                 strcasecmp(text, "auto") == 0) {
         out->tristate = -1;
      } else {
         // Unlike DICT_BOOL, a missing default still produces a message, and the fallback is then
         // -1.
         int32_t fallback = defaultValue != nullptr ? *(const int32_t*)defaultValue : -1;
         Complain(messages, "@&!*@*@(msg.dictionary.notTristate)Value \"%s\" for variable \"%s\" is not "
                    "a valid tristate value. Using value \"%s\".\n",
                    text, name, fallback == 1 ? "TRUE" : (fallback == -1 ? "default" : "FALSE"));
         out->tristate = fallback;
      }
      return;
   }
   case DICT_INT64: {
      char* end;
      errno = 0;
      // Reading unsigned accepts full 64-bit patterns: "0xffffffffffffffff" becomes -1 after the
      // cast below. Negative texts work too, since strtoull negates in unsigned arithmetic and the
      // cast turns "-5" back into -5.
      unsigned long long value = strtoull(text, &end, 0);
      int64_t fallback = defaultValue != nullptr ? *(const int64_t*)defaultValue : 0;
      // Range comes before leftover characters, so a text that is both too large and malformed is
      // reported as too large.
      if (errno == ERANGE) {
         Complain(messages, "@&!*@*@(msg.dictionary.integer64TooBig)Value \"%s\" for variable \"%s\" is "
                    "too large. Using value \"%ld\".\n",
                    text, name, (long)fallback);
         out->int64 = fallback;
      } else if (!Consumed(end)) {
         Complain(messages, "@&!*@*@(msg.dictionary.notInteger64)Value \"%s\" for variable \"%s\" is not "
                    "a valid integer value. Using value \"%ld\".\n",
                    text, name, (long)fallback);
         out->int64 = fallback;
      } else {
         out->int64 = (int64_t)value;
      }
      return;
   }
   default:
      BASE_NOT_REACHED();
   }
}

namespace {

// Gives an untyped entry its type, converting its text; the conversion's
// messages go to the thread's list.
void TypeEntry(DictionaryEntry* entry, int type, const void* defaultValue,
               MsgList** messages = nullptr) {
   // A type is given once: an entry that has one keeps it, and a request for DICT_ANY leaves the
   // entry untyped. Callers must therefore compare types afterwards.
   if (entry->type != DICT_ANY || type == DICT_ANY) {
      return;
   }
   char* text = entry->value.text;
   DictionaryValue converted;
   // The result goes into a separate value because the conversion still reads the old text, which
   // may be freed only afterwards. An untyped "12" asked for as DICT_LONG thus ends as the int32
   // 12, and a text pointer taken from the entry before is dead from here on.
   DictionaryConvertValue(entry->name, text, type, defaultValue, &converted, messages);
   Wipe_FreeText(text);
   entry->value = converted;
   entry->type = type;
}

// The same for an entry whose value is about to be replaced: what its old
// text was worth is of no interest to anyone, so nothing is said about it.
void TypeEntryQuietly(DictionaryEntry* entry, int type) {
   // Starts null and is filled by the conversion if it complains; its address is what keeps the
   // messages off the thread's list.
   MsgList* dropped = nullptr;
   TypeEntry(entry, type, nullptr, &dropped);
   MsgList_Free(dropped);
}

// The caller must have checked that the name is absent, since nothing here looks for duplicates.
// Zeroed memory leaves the flags false and the line and cached text null; the caller still has to
// store a value and its type.
DictionaryEntry* NewEntry(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = (DictionaryEntry*)UTIL_SAFE_CALLOC(1, sizeof(DictionaryEntry));
   entry->name = UTIL_SAFE_STRDUP(name);
   entry->prev = dict->lastEntry;
   if (dict->lastEntry != nullptr) {
      dict->lastEntry->next = entry;
   } else {
      dict->firstEntry = entry;
   }
   dict->lastEntry = entry;
   HashTable_Insert(dict->index, entry->name, entry);
   dict->count++;
   return entry;
}

void FreeLine(DictionaryLine* line) {
   Wipe_FreeText(line->text);
   free(line);
}

// Each conditional picks the link to rewrite, either a neighbour's or the dictionary's own end
// pointer, so first, last and sole lines need no separate cases. The line itself is not freed.
void UnlinkLine(Dictionary* dict, DictionaryLine* line) {
   (line->prev != nullptr ? line->prev->next : dict->firstLine) = line->next;
   (line->next != nullptr ? line->next->prev : dict->lastLine) = line->prev;
}

void DropCachedText(DictionaryEntry* entry) {
   Wipe_FreeText(entry->cachedText);
   entry->cachedText = nullptr;
}

// Frees the memory only. The entry must already be out of the list and the index, or both would
// keep pointing at it.
void FreeEntry(DictionaryEntry* entry) {
   FreeValue(entry);
   DropCachedText(entry);
   free(entry->name);
   free(entry);
}

// An unlocked dictionary hides its plain entries from callers that do not
// ask for plain ones: those entries came from the clear part of the file.
bool HiddenPlain(const Dictionary* dict, const DictionaryEntry* entry) {
   // Either a key safe or a key makes the dictionary count as unlocked; with neither, plain
   // entries are visible to everyone.
   return (dict->keySafe != nullptr || dict->key != nullptr) && entry->plain;
}

}  // namespace

// Dictionary_Log asks this before it prints a value. All comparisons ignore case, and "password"
// matches anywhere in the name.
bool DictionaryIsSecretName(const char* name) {
   size_t length = strlen(name);
   if (strcasecmp(name, "dataFileKey") == 0 || strcasecmp(name, "ancestorDataFileKeys") == 0 ||
       strcasecmp(name, "annotation") == 0) {
      return true;
   }
   // At least one character must precede the suffix: "a.key" matches, ".key" alone does not. The
   // length test also keeps name + length - 4 inside the string.
   if (length >= 5 && strcasecmp(name + length - 4, ".key") == 0) {
      return true;
   }
   return strcasestr(name, "password") != nullptr;
}

namespace {

// Splits "name=value" at the first "="; no "=" gives the empty value.
void SplitLine(const char* line, char** name, const char** value) {
   // The caller frees name, but value points into line or at a literal and must not be freed or
   // outlive line. Only the first "=" splits, so "a=b=c" gives the name "a" and the value "b=c";
   // spaces are kept as they are.
   const char* equals = strchr(line, '=');
   if (equals == nullptr) {
      *name = UTIL_SAFE_STRDUP(line);
      *value = "";
   } else {
      *name = strndup(line, (size_t)(equals - line));
      *value = equals + 1;
   }
}

// Packs each entry as its name, a zero byte, then either a byte 1 for a null value or a zero byte
// followed by the text and its closing zero. The pair a=b takes the five bytes a, 0, 0, b, 0, and
// a null value for a takes a, 0, 1. The marker is what separates a null text from an empty one.
void ExportEntries(Dictionary* dict, char** out, size_t* size, bool skipDefaults) {
   std::string packed;
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      // A default that was marked modified is still written; only untouched defaults are left out.
      if (skipDefaults && entry->isDefault && !entry->modified) {
         continue;
      }
      packed.append(entry->name);
      packed.push_back('\0');
      char* text = DictionaryValueText(entry);
      if (text == nullptr) {
         packed.push_back('\1');
      } else {
         packed.push_back('\0');
         packed.append(text);
         packed.push_back('\0');
         Wipe_FreeText(text);
      }
   }
   *size = packed.size();
   *out = nullptr;
   // With nothing to export, out stays null and size is 0; otherwise the caller owns the buffer.
   if (!packed.empty()) {
      *out = (char*)UTIL_SAFE_MALLOC(packed.size());
      memcpy(*out, packed.data(), packed.size());
   }
   Wipe_Bytes(packed.data(), packed.size());
}

}  // namespace

// A hook that is null until some code installs a function; while it is null,
// DictionaryReleaseCrypto does nothing.
std::atomic<DictionaryCryptoReleaseFn> dictionaryCryptoRelease{nullptr};

void DictionaryReleaseCrypto(Dictionary* dict) {
   // Loaded once, so the pointer that is tested is the pointer that is called even if another
   // thread changes the hook in between.
   DictionaryCryptoReleaseFn release = dictionaryCryptoRelease.load();
   if (release != nullptr) {
      release(dict);
   }
}

// Returns hidden plain entries as well; callers that must respect hiding check HiddenPlain
// themselves.
DictionaryEntry* DictionaryFind(Dictionary* dict, const char* name) {
   BASE_ASSERT_BUG(-1, dict != nullptr);
   void* found = nullptr;
   return HashTable_Lookup(dict->index, name, &found) ? (DictionaryEntry*)found : nullptr;
}

// Does not check for an existing name and does not mark the entry modified. Dictionary_AddLine and
// Dictionary_ReplaceLine look the name up first and set modified on the result.
DictionaryEntry* DictionaryAddText(Dictionary* dict, const char* name, const char* text) {
   DictionaryEntry* entry = NewEntry(dict, name);
   entry->type = DICT_ANY;
   entry->value.text = UTIL_SAFE_STRDUP(text);
   return entry;
}

// Inserts before next, or at the end when next is null. The new line belongs to no entry until
// DictionaryAppendLine or another caller ties them together.
DictionaryLine* DictionaryInsertLine(Dictionary* dict, DictionaryLine* next, const char* text) {
   DictionaryLine* line = (DictionaryLine*)UTIL_SAFE_CALLOC(1, sizeof(DictionaryLine));
   line->text = UTIL_SAFE_STRDUP(text);
   line->next = next;
   // The old predecessor has to be read before the statements below redirect next->prev, or the
   // list's last pointer, to the new line.
   line->prev = next != nullptr ? next->prev : dict->lastLine;
   (line->prev != nullptr ? line->prev->next : dict->firstLine) = line;
   (next != nullptr ? next->prev : dict->lastLine) = line;
   return line;
}

// Sets the link in both directions: the line knows its entry, and the entry knows the line that
// DictionaryRemoveEntry must take out with it.
DictionaryLine* DictionaryAppendLine(Dictionary* dict, const char* text, DictionaryEntry* entry) {
   DictionaryLine* line = DictionaryInsertLine(dict, nullptr, text);
   line->entry = entry;
   if (entry != nullptr) {
      entry->line = line;
   }
   return line;
}

void DictionaryRemoveEntry(Dictionary* dict, DictionaryEntry* entry) {
   if (entry->line != nullptr) {
      UnlinkLine(dict, entry->line);
      FreeLine(entry->line);
   }
   // The index is updated while entry->name is still allocated, as the name is the key to delete
   // by; FreeEntry comes last for the same reason.
   HashTable_Delete(dict->index, entry->name);
   (entry->prev != nullptr ? entry->prev->next : dict->firstEntry) = entry->next;
   (entry->next != nullptr ? entry->next->prev : dict->lastEntry) = entry->prev;
   dict->count--;
   FreeEntry(entry);
}

// Returns a new string that the caller frees, or null for a null text or an unknown type. The
// words for booleans and tristates are ones DictionaryConvertValue reads back to the same value,
// for example -1 to "default" and back to -1.
char* DictionaryValueText(const DictionaryEntry* entry) {
   switch (entry->type) {
   case DICT_ANY:
   case DICT_STRING:
      return entry->value.text != nullptr ? UTIL_SAFE_STRDUP(entry->value.text) : nullptr;
   case DICT_BOOL: return UTIL_SAFE_STRDUP(entry->value.boolean ? "true" : "false");
   case DICT_LONG: return Str_SafeAsprintf(nullptr, "%d", entry->value.int32);
   case DICT_DOUBLE: return Str_SafeAsprintf(nullptr, "%g", entry->value.float64);
   case DICT_TRISTATE:
      return UTIL_SAFE_STRDUP(entry->value.tristate == 0   ? "false"
                              : entry->value.tristate == 1 ? "true"
                                                           : "default");
   case DICT_INT64: return Str_SafeAsprintf(nullptr, "%ld", (long)entry->value.int64);
   default: return nullptr;
   }
}

Dictionary* Dictionary_Create(void) {
   Dictionary* dict = (Dictionary*)UTIL_SAFE_CALLOC(1, sizeof(Dictionary));
   // Keys that ignore case make "Name" and "name" the same entry in every lookup, Set and
   // duplicate check.
   dict->index = HashTable_Alloc(512, HT_KEY_STRING_NOCASE, nullptr);
   dict->encoding = -2;
   return dict;
}

void Dictionary_Clear(Dictionary* dict) {
   // The index is emptied before the entries go, so it never refers to freed ones.
   HashTable_Clear(dict->index);
   DictionaryEntry* entry = dict->firstEntry;
   while (entry != nullptr) {
      // The successor is fetched first because FreeEntry releases the memory that holds the link;
      // the loop over lines does the same.
      DictionaryEntry* next = entry->next;
      FreeEntry(entry);
      entry = next;
   }
   DictionaryLine* line = dict->firstLine;
   while (line != nullptr) {
      DictionaryLine* next = line->next;
      FreeLine(line);
      line = next;
   }
   dict->firstEntry = dict->lastEntry = nullptr;
   dict->firstLine = dict->lastLine = nullptr;
   dict->count = 0;
   // Back to the encoding Dictionary_Create sets. The path, the key and the key safe are
   // untouched, so a cleared dictionary that was unlocked still counts as unlocked.
   dict->encoding = -2;
}

void Dictionary_Free(Dictionary* dict) {
   if (dict == nullptr) {
      return;
   }
   Dictionary_Clear(dict);
   // Must run before dict is freed, because the installed function receives the dictionary itself.
   DictionaryReleaseCrypto(dict);
   HashTable_Free(dict->index);
   free(dict->path);
   Wipe_FreeBytes(dict, sizeof *dict);
}

// Returns the address of a value, never the value itself, and the caller must not free it. It
// points into the entry, or is defaultValue when the entry is hidden or has another type, so
// defaultValue has to live as long as the result is used.
void* Dictionary_Get(Dictionary* dict, const void* defaultValue, int typeAndFlags,
                     const char* name) {
   BASE_ASSERT_BUG(-1, dict != nullptr);
   // The argument carries the type in its low part and flags such as DICT_PLAIN beside it; they
   // are separated before types are compared.
   int type = typeAndFlags & DICT_TYPE_MASK;
   bool askedPlain = (typeAndFlags & DICT_PLAIN) != 0;
   if (type > DICT_INT64) {
      BASE_NOT_REACHED();
   }
   DictionaryEntry* entry = DictionaryFind(dict, name);
   if (entry != nullptr && HiddenPlain(dict, entry) && !askedPlain) {
      // A clear-part entry of an unlocked dictionary: the caller gets the
      // default, and the entry keeps its value for the next write.
      return (void*)defaultValue;
   }
   if (entry == nullptr) {
      // Asking for an absent name creates the entry with a copy of the default. The first default
      // therefore sticks: a Get with 5 and later one with 7 for the same name both yield 5, until
      // a Set changes it. isDefault keeps such entries out of the log and the normal export.
      entry = NewEntry(dict, name);
      StoreCopy(entry, type, defaultValue);
      entry->isDefault = true;
      entry->plain = askedPlain;
      return ValueAddress(entry);
   }
   // The caller takes the value in whatever type the entry already has, and an untyped entry stays
   // untyped.
   if (type == DICT_ANY) {
      return ValueAddress(entry);
   }
   TypeEntry(entry, type, defaultValue);
   if (entry->type != type && !(IsTextType(entry->type) && IsTextType(type))) {
      // Typed otherwise already: the caller's type does not fit the value.
      return (void*)defaultValue;
   }
   return ValueAddress(entry);
}

// Stores value under name and keeps the type an existing entry already has, converting the new
// value to it when the two differ. An untyped entry first takes the caller's type.
void Dictionary_Set(Dictionary* dict, const void* value, int typeAndFlags, const char* name) {
   BASE_ASSERT_BUG(-1, dict != nullptr);
   int type = typeAndFlags & DICT_TYPE_MASK;
   bool sticky = (typeAndFlags & DICT_STICKY) != 0;
   if (type > DICT_INT64) {
      BASE_NOT_REACHED();
   }
   DictionaryEntry* entry = DictionaryFind(dict, name);
   if (entry == nullptr) {
      entry = NewEntry(dict, name);
      StoreCopy(entry, type, value);
      // A sticky Set that creates an entry does not count as a change to the dictionary.
      entry->modified = !sticky;
   } else {
      DictionaryValue converted;
      const void* newValue = value;
      const char* text = nullptr;
      char* valueText = nullptr;
      if (entry->type == DICT_ANY) {
         TypeEntryQuietly(entry, type);
      }
      if (entry->type != type && !(IsTextType(entry->type) && IsTextType(type))) {
         // A value of another type: go through its text form, read with
         // the entry's type (a text set on a typed entry is the usual case).
         if (IsTextType(type)) {
            text = *(const char* const*)value;
         } else {
            // The temporary entry exists only to reuse DictionaryValueText. This branch runs for
            // non-text types, so it holds no text that would need freeing.
            DictionaryEntry probe{};
            StoreCopy(&probe, type, value);
            text = valueText = DictionaryValueText(&probe);
         }
         if (IsTextType(entry->type)) {
            newValue = &text;
         } else {
            // The current value serves as the default: setting "abc" on a DICT_LONG entry that
            // holds 5 leaves a message on the thread's list and keeps 5. The entry's type is not
            // text here, so converted owns no memory.
            DictionaryConvertValue(name, text, entry->type, ValueAddress(entry), &converted,
                                   nullptr);
            newValue = &converted;
         }
      }
      if (!SameValue(entry, newValue)) {
         // StoreCopy writes the type it is given, so the entry's own type is passed back to it and
         // the caller's type does not replace it.
         int keptType = entry->type;
         FreeValue(entry);
         DropCachedText(entry);
         StoreCopy(entry, keptType, newValue);
         // A changed value marks the entry even for a sticky Set; the test below adds the mark for
         // a non-sticky Set of an equal value.
         entry->modified = true;
      }
      // Not before this point, because newValue may lead through text to this buffer until
      // StoreCopy has copied it.
      Wipe_FreeText(valueText);
      if (!sticky) {
         entry->modified = true;
      }
   }
   // An explicit Set ends the default state even if the value equals the default. The plain and
   // sticky flags are only ever switched on here, so a later Set without them does not take them
   // away.
   entry->isDefault = false;
   if ((typeAndFlags & DICT_PLAIN) != 0) {
      entry->plain = true;
   }
   if (sticky) {
      entry->sticky = true;
   }
}

// A name that was merely read with Dictionary_Get counts as defined, since Get created an entry;
// Dictionary_IsDefault tells the two apart.
bool Dictionary_IsDefined(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = DictionaryFind(dict, name);
   return entry != nullptr && !HiddenPlain(dict, entry);
}

// An absent name counts as default. Hidden plain entries are not treated specially here, unlike in
// Dictionary_IsDefined.
bool Dictionary_IsDefault(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = DictionaryFind(dict, name);
   return entry == nullptr || entry->isDefault;
}

void Dictionary_MarkModified(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = DictionaryFind(dict, name);
   if (entry != nullptr) {
      entry->modified = true;
      // Clearing the default state as well makes the entry appear in the log and in
      // Dictionary_Iterate without defaults.
      entry->isDefault = false;
   }
}

bool Dictionary_IsModified(const Dictionary* dict) {
   for (const DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->modified) {
         return true;
      }
   }
   return false;
}

// Counts defaults created by Dictionary_Get too, so it can exceed the number of entries
// Dictionary_Iterate visits without them.
int Dictionary_NumEntries(const Dictionary* dict) { return dict->count; }

// The entry owns the returned text, and the next call for the same name replaces it, as does a Set
// that changes the value. Reading this way neither gives an untyped entry a type nor creates a
// missing one.
const char* Dictionary_GetAsString(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = DictionaryFind(dict, name);
   if (entry == nullptr || HiddenPlain(dict, entry)) {
      return nullptr;
   }
   DropCachedText(entry);
   entry->cachedText = DictionaryValueText(entry);
   return entry->cachedText;
}

// The result is an element of choices or defaultValue itself, not the stored text, so the caller
// gets the spelling from the list: a stored "ON" matches a choice "on" and returns "on". choices
// must end with a null pointer.
const char* Dictionary_GetEnum(Dictionary* dict, const char* defaultValue,
                               const char* const* choices, const char* name) {
   const char* value = *(char**)Dictionary_Get(dict, &defaultValue, DICT_STRING, name);
   // A null or empty value means not set and gives the default without a message.
   if (value == nullptr || *value == '\0') {
      return defaultValue;
   }
   for (const char* const* choice = choices; *choice != nullptr; choice++) {
      if (strcasecmp(value, *choice) == 0) {
         return *choice;
      }
   }
   if (defaultValue != nullptr) {
      Msg_Append("@&!*@*@(msg.dictionary.notEnum)Value \"%s\" for variable \"%s\" is not a valid "
                 "value. Using value \"%s\".\n",
                 value, name, defaultValue);
   } else {
      Msg_Append("@&!*@*@(msg.dictionary.notEnumAndNoDefault)Value \"%s\" for variable \"%s\" "
                 "is not a valid value.\n",
                 value, name);
   }
   return defaultValue;
}

void Dictionary_Unset(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = DictionaryFind(dict, name);
   if (entry != nullptr) {
      DictionaryRemoveEntry(dict, entry);
   }
}

void Dictionary_UnsetWithPrefix(Dictionary* dict, const char* prefix) {
   size_t length = strlen(prefix);
   DictionaryEntry* entry = dict->firstEntry;
   while (entry != nullptr) {
      // Taken before the removal, which frees the entry along with its next link.
      DictionaryEntry* next = entry->next;
      if (strncasecmp(entry->name, prefix, length) == 0) {
         DictionaryRemoveEntry(dict, entry);
      }
      entry = next;
   }
}

void Dictionary_SetAllWithPrefix(Dictionary* dict, const char* prefix, int typeAndFlags,
                                 const void* value) {
   size_t length = strlen(prefix);
   int type = typeAndFlags & DICT_TYPE_MASK;
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      // Entries already typed otherwise are skipped rather than converted. Dictionary_Set finds
      // each name present and so adds nothing to the list being walked.
      if (strncmp(entry->name, prefix, length) == 0 &&
          (entry->type == DICT_ANY || entry->type == type)) {
         Dictionary_Set(dict, value, typeAndFlags, entry->name);
      }
   }
}

// Returns false and leaves the existing value alone if the name is taken; the message goes to the
// thread's list.
bool Dictionary_AddLine(Dictionary* dict, const char* line) {
   char* name;
   const char* value;
   SplitLine(line, &name, &value);
   bool added = DictionaryFind(dict, name) == nullptr;
   if (added) {
      DictionaryAddText(dict, name, value)->modified = true;
   } else {
      Msg_Append("@&!*@*@(msg.dictionary.alreadyDefined.string)Variable \"%s\" is already "
                 "defined.\n",
                 name);
   }
   free(name);
   return added;
}

bool Dictionary_ReplaceLine(Dictionary* dict, const char* line) {
   char* name;
   const char* value;
   SplitLine(line, &name, &value);
   if (DictionaryFind(dict, name) == nullptr) {
      DictionaryAddText(dict, name, value)->modified = true;
   } else {
      // Passing DICT_ANY gives the line's text to an entry of any type: a text entry takes it as
      // it is, and a typed one converts it and keeps its old value if the text is invalid.
      Dictionary_Set(dict, &value, DICT_ANY, name);
   }
   free(name);
   return true;
}

// Values from source win over those in dest. Source can change as well, since its untyped entries
// may be given the type dest uses.
void Dictionary_Merge(Dictionary* dest, Dictionary* source) {
   for (DictionaryEntry* from = source->firstEntry; from != nullptr; from = from->next) {
      DictionaryEntry* to = DictionaryFind(dest, from->name);
      if (to == nullptr) {
         to = NewEntry(dest, from->name);
         // The text is duplicated, so the two dictionaries share no memory and can be freed
         // independently.
         StoreCopy(to, from->type, ValueAddress(from));
         to->isDefault = from->isDefault;
         to->sticky = from->sticky;
         to->plain = from->plain;
         to->modified = true;
         continue;
      }
      // An untyped side takes the other side's type.
      TypeEntryQuietly(to, from->type);
      // Runs after the destination has had its turn, so at most one of the two calls converts. If
      // dest holds a DICT_LONG and source the untyped text "7", the source entry becomes the int32
      // 7, and messages about bad text are kept because this value is the one being taken over.
      TypeEntry(from, to->type, nullptr);
      if (to->type != from->type && !(IsTextType(to->type) && IsTextType(from->type))) {
         Warning("type mismatch updating %s -- not changing\n", from->name);
         continue;
      }
      int keptType = to->type;
      FreeValue(to);
      DropCachedText(to);
      StoreCopy(to, keptType, ValueAddress(from));
      // Unlike Dictionary_Set, this marks the entry modified even when both values were equal.
      to->modified = true;
      to->isDefault = false;
   }
}

// Returns how many entries fn was given, and index counts only those, without gaps for skipped
// defaults. fn may receive a null text and must copy what it wants to keep. It must not remove the
// entry it is called for, since the loop still reads that entry's next link.
int Dictionary_Iterate(Dictionary* dict, DictionaryIterateFn fn, void* clientData,
                       bool includeDefaults) {
   int index = 0;
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->isDefault && !includeDefaults) {
         continue;
      }
      char* text = DictionaryValueText(entry);
      fn(entry->name, text, index++, clientData);
      Wipe_FreeText(text);
   }
   return index;
}

void Dictionary_Export(Dictionary* dict, char** out, size_t* size) {
   ExportEntries(dict, out, size, true);
}

void Dictionary_ExportAll(Dictionary* dict, char** out, size_t* size) {
   ExportEntries(dict, out, size, false);
}

void Dictionary_Log(Dictionary* dict) {
   for (DictionaryEntry* entry = dict->firstEntry; entry != nullptr; entry = entry->next) {
      if (entry->isDefault) {
         continue;
      }
      // Tested before the type switch, so a secret name hides its value whatever type the entry
      // has.
      if (DictionaryIsSecretName(entry->name)) {
         Log("DICT %25s = <not printed>\n", entry->name);
         continue;
      }
      switch (entry->type) {
      case DICT_ANY:
      case DICT_STRING:
         Log("DICT %25s = %s\n", entry->name,
             entry->value.text != nullptr ? entry->value.text : "");
         break;
      case DICT_BOOL: Log("DICT %25s = %s\n", entry->name, entry->value.boolean ? "TRUE" : "FALSE"); break;
      case DICT_LONG: Log("DICT %25s = %i\n", entry->name, entry->value.int32); break;
      case DICT_TRISTATE: Log("DICT %25s = %i\n", entry->name, entry->value.tristate); break;
      case DICT_DOUBLE: Log("DICT %25s = %g\n", entry->name, entry->value.float64); break;
      case DICT_INT64: Log("DICT %25s = %ld\n", entry->name, (long)entry->value.int64); break;
      default: Log("DICT %25s = <unknown parameter type>\n", entry->name); break;
      }
   }
}

int Dictionary_GetEncoding(const Dictionary* dict) { return dict->encoding; }

// Only records the number; the stored texts are not converted.
void Dictionary_SetEncodingField(Dictionary* dict, int encoding) { dict->encoding = encoding; }

KeySafe* Dictionary_GetKeySafe(const Dictionary* dict) { return dict->keySafe; }

namespace {

// Wrapping the array in a struct lets FormatName return it by value, so no name has to be
// allocated or freed.
struct FormattedName {
   char text[1024];
};

FormattedName FormatName(const char* format, va_list args) {
   FormattedName name;
   Str_Vsnprintf(name.text, sizeof name.text, format, args);
   return name;
}

}  // namespace

// Declares args and name in the calling function, so it can stand only once in a scope and only in
// a variadic function, with last naming its final fixed parameter. name.text lives until that
// function returns.
#define DICTIONARY_FORMAT_NAME(last, format) \
   va_list args;                             \
   va_start(args, last);                     \
   FormattedName name = FormatName(format, args); \
   va_end(args)

void Dictionary_SetFormatted(Dictionary* dict, const void* value, int typeAndFlags,
                             const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   Dictionary_Set(dict, value, typeAndFlags, name.text);
}

// Returns a copy the caller frees, or null if the value is null. Only DICT_PLAIN is taken from
// flags, so other bits cannot alter the requested type.
char* Dictionary_GetStringFormatted(Dictionary* dict, const char* defaultValue, int flags,
                                    const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   const char* value =
      *(char**)Dictionary_Get(dict, &defaultValue, DICT_STRING | (flags & DICT_PLAIN), name.text);
   return value != nullptr ? UTIL_SAFE_STRDUP(value) : nullptr;
}

bool Dictionary_GetBoolFormatted(Dictionary* dict, bool defaultValue, int flags,
                                 const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   // Get may return the address of the parameter defaultValue, so the value is read before the
   // function returns. The other typed getters do the same.
   return *(bool*)Dictionary_Get(dict, &defaultValue, DICT_BOOL | (flags & DICT_PLAIN),
                                 name.text);
}

int32_t Dictionary_GetIntFormatted(Dictionary* dict, int32_t defaultValue, int flags,
                                   const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   return *(int32_t*)Dictionary_Get(dict, &defaultValue, DICT_LONG | (flags & DICT_PLAIN),
                                    name.text);
}

// Takes no flags and so cannot ask for plain entries: in an unlocked dictionary, a plain entry
// gives the default.
double Dictionary_GetDoubleFormatted(Dictionary* dict, double defaultValue,
                                     const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   return *(double*)Dictionary_Get(dict, &defaultValue, DICT_DOUBLE, name.text);
}

int64_t Dictionary_GetInt64Formatted(Dictionary* dict, int64_t defaultValue, int flags,
                                     const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   return *(int64_t*)Dictionary_Get(dict, &defaultValue, DICT_INT64 | (flags & DICT_PLAIN),
                                    name.text);
}

// Returns a copy, unlike Dictionary_GetEnum, so the caller frees the result here.
char* Dictionary_GetEnumFormatted(Dictionary* dict, const char* defaultValue,
                                  const char* const* choices, const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   const char* value = Dictionary_GetEnum(dict, defaultValue, choices, name.text);
   return value != nullptr ? UTIL_SAFE_STRDUP(value) : nullptr;
}

void Dictionary_UnsetFormatted(Dictionary* dict, const char* nameFormat, ...) {
   DICTIONARY_FORMAT_NAME(nameFormat, nameFormat);
   Dictionary_Unset(dict, name.text);
}

// The whole text must equal one of the words, ignoring case; surrounding spaces are not skipped,
// so " yes" is invalid. invalid is written on every call and must not be null. An invalid text
// also returns false, so a caller that needs to tell it from a real false has to look at invalid.
bool Dictionary_ParseBool(const char* text, bool* invalid) {
   // The empty text stands among the true words, so a line "name=" read as a boolean gives true.
   static const char* const trueTexts[] = {"", "true", "t", "yes", "y", "on", "1"};
   static const char* const falseTexts[] = {"false", "f", "no", "n", "off", "0"};
   *invalid = false;
   for (const char* candidate : trueTexts) {
      if (strcasecmp(text, candidate) == 0) {
         return true;
      }
   }
   for (const char* candidate : falseTexts) {
      if (strcasecmp(text, candidate) == 0) {
         return false;
      }
   }
   *invalid = true;
   return false;
}
