// Configuration dictionaries: entries, typed access and conversion.
#include "lib/dict/dictionary.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "lib/dict/dictionaryInternal.h"
#include "lib/log/panic.h"
#include "lib/misc/hashTable.h"
#include "lib/misc/msg.h"
#include "lib/misc/util.h"

namespace {

bool IsTextType(int type) { return type == DICT_ANY || type == DICT_STRING; }

void FreeValue(DictionaryEntry* entry) {
   if (IsTextType(entry->type)) {
      DictionaryWipeFree(entry->value.text);
      entry->value.text = nullptr;
   }
}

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

bool SameValue(const DictionaryEntry* entry, const void* value) {
   switch (entry->type) {
   case DICT_ANY:
   case DICT_STRING: {
      const char* text = *(const char* const*)value;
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

// Converts text to type into out; an invalid text gives *defaultValue (when
// there is one) and a user message.
void ConvertValue(const char* name, const char* text, int type, const void* defaultValue,
                  DictionaryValue* out) {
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
      if (invalid && defaultValue != nullptr) {
         value = *(const bool*)defaultValue;
         Msg_Append("@&!*@*@(msg.dictionary.notBoolean)Value \"%s\" for variable \"%s\" is not "
                    "a valid boolean value. Using value \"%s\".\n",
                    text, name, value ? "TRUE" : "FALSE");
      }
      out->boolean = value;
      return;
   }
   case DICT_LONG: {
      char* end;
      errno = 0;
      long value = strtol(text, &end, 0);
      if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
         // Retry unsigned: 0xffffffff is a valid 32-bit pattern.
         errno = 0;
         unsigned long unsignedValue = strtoul(text, &end, 0);
         value = errno == ERANGE || unsignedValue > UINT32_MAX ? LONG_MAX
                                                                : (long)(int32_t)unsignedValue;
         if (value == LONG_MAX) {
            int32_t fallback = defaultValue != nullptr ? *(const int32_t*)defaultValue : 0;
            Msg_Append("@&!*@*@(msg.dictionary.integerTooBig)Value \"%s\" for variable \"%s\" is "
                       "too large. Using value \"%d\".\n",
                       text, name, fallback);
            out->int32 = fallback;
            return;
         }
      }
      if (end == text || !Consumed(end)) {
         int32_t fallback = defaultValue != nullptr ? *(const int32_t*)defaultValue : 0;
         Msg_Append("@&!*@*@(msg.dictionary.notInteger)Value \"%s\" for variable \"%s\" is not "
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
      if (end == text || !Consumed(end)) {
         double fallback = defaultValue != nullptr ? *(const double*)defaultValue : 0.0;
         Msg_Append("@&!*@*@(msg.dictionary.notFloat)Value \"%s\" for variable \"%s\" is not a "
                    "valid floating point value. Using value \"%f\".\n",
                    text, name, fallback);
         value = fallback;
      }
      out->float64 = value;
      return;
   }
   case DICT_TRISTATE: {
      bool invalid = false;
      bool value = Dictionary_ParseBool(text, &invalid);
      if (!invalid) {
         out->tristate = value ? 1 : 0;
      } else if (strcasecmp(text, "default") == 0 || strcasecmp(text, "dontcare") == 0 ||
                 strcasecmp(text, "auto") == 0) {
         out->tristate = -1;
      } else {
         int32_t fallback = defaultValue != nullptr ? *(const int32_t*)defaultValue : -1;
         Msg_Append("@&!*@*@(msg.dictionary.notTristate)Value \"%s\" for variable \"%s\" is not "
                    "a valid tristate value. Using value \"%s\".\n",
                    text, name, fallback == 1 ? "TRUE" : (fallback == -1 ? "default" : "FALSE"));
         out->tristate = fallback;
      }
      return;
   }
   case DICT_INT64: {
      char* end;
      errno = 0;
      unsigned long long value = strtoull(text, &end, 0);
      int64_t fallback = defaultValue != nullptr ? *(const int64_t*)defaultValue : 0;
      if (errno == ERANGE) {
         Msg_Append("@&!*@*@(msg.dictionary.integer64TooBig)Value \"%s\" for variable \"%s\" is "
                    "too large. Using value \"%ld\".\n",
                    text, name, (long)fallback);
         out->int64 = fallback;
      } else if (end == text || !Consumed(end)) {
         Msg_Append("@&!*@*@(msg.dictionary.notInteger64)Value \"%s\" for variable \"%s\" is not "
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

// Gives an untyped entry its type, converting its text.
void TypeEntry(DictionaryEntry* entry, int type, const void* defaultValue) {
   if (entry->type != DICT_ANY || type == DICT_ANY) {
      return;
   }
   char* text = entry->value.text;
   DictionaryValue converted;
   ConvertValue(entry->name, text, type, defaultValue, &converted);
   DictionaryWipeFree(text);
   entry->value = converted;
   entry->type = type;
}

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

void FreeEntry(DictionaryEntry* entry) {
   FreeValue(entry);
   free(entry->name);
   free(entry);
}

}  // namespace

// Values may hold secrets: overwrite them before they go.
void DictionaryWipeFree(char* text) {
   if (text != nullptr) {
      explicit_bzero(text, strlen(text));
      free(text);
   }
}

DictionaryEntry* DictionaryFind(Dictionary* dict, const char* name) {
   void* found = nullptr;
   return HashTable_Lookup(dict->index, name, &found) ? (DictionaryEntry*)found : nullptr;
}

DictionaryEntry* DictionaryAddText(Dictionary* dict, const char* name, const char* text) {
   DictionaryEntry* entry = NewEntry(dict, name);
   entry->type = DICT_ANY;
   entry->value.text = UTIL_SAFE_STRDUP(text);
   return entry;
}

Dictionary* Dictionary_Create(void) {
   Dictionary* dict = (Dictionary*)UTIL_SAFE_CALLOC(1, sizeof(Dictionary));
   dict->index = HashTable_Alloc(512, HT_KEY_STRING_NOCASE, nullptr);
   dict->encoding = -2;
   return dict;
}

void Dictionary_Clear(Dictionary* dict) {
   HashTable_Clear(dict->index);
   DictionaryEntry* entry = dict->firstEntry;
   while (entry != nullptr) {
      DictionaryEntry* next = entry->next;
      FreeEntry(entry);
      entry = next;
   }
   dict->firstEntry = dict->lastEntry = nullptr;
   dict->count = 0;
   dict->encoding = -2;
}

void Dictionary_Free(Dictionary* dict) {
   if (dict == nullptr) {
      return;
   }
   Dictionary_Clear(dict);
   HashTable_Free(dict->index);
   free(dict->path);
   memset(dict, 0, sizeof *dict);
   free(dict);
}

void* Dictionary_Get(Dictionary* dict, const void* defaultValue, int typeAndFlags,
                     const char* name) {
   BASE_ASSERT_BUG(-1, dict != nullptr);
   int type = typeAndFlags & DICT_TYPE_MASK;
   if (type > DICT_INT64) {
      BASE_NOT_REACHED();
   }
   DictionaryEntry* entry = DictionaryFind(dict, name);
   if (entry == nullptr) {
      entry = NewEntry(dict, name);
      StoreCopy(entry, type, defaultValue);
      entry->isDefault = true;
      entry->plain = (typeAndFlags & DICT_PLAIN) != 0;
      return ValueAddress(entry);
   }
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
      entry->modified = !sticky;
   } else {
      DictionaryValue converted;
      const void* newValue = value;
      if (entry->type == DICT_ANY) {
         TypeEntry(entry, type, nullptr);
      } else if (type == DICT_ANY && !IsTextType(entry->type)) {
         // Text set on a typed entry: read it with the entry's type.
         ConvertValue(name, *(const char* const*)value, entry->type, ValueAddress(entry),
                      &converted);
         newValue = &converted;
      }
      if (!SameValue(entry, newValue)) {
         int keptType = entry->type;
         FreeValue(entry);
         StoreCopy(entry, keptType, newValue);
         entry->modified = true;
      }
      if (!sticky) {
         entry->modified = true;
      }
   }
   entry->isDefault = false;
   if ((typeAndFlags & DICT_PLAIN) != 0) {
      entry->plain = true;
   }
   if (sticky) {
      entry->sticky = true;
   }
}

bool Dictionary_IsDefined(Dictionary* dict, const char* name) {
   return DictionaryFind(dict, name) != nullptr;
}

bool Dictionary_IsDefault(Dictionary* dict, const char* name) {
   DictionaryEntry* entry = DictionaryFind(dict, name);
   return entry == nullptr || entry->isDefault;
}

int Dictionary_NumEntries(const Dictionary* dict) { return dict->count; }

bool Dictionary_ParseBool(const char* text, bool* invalid) {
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
