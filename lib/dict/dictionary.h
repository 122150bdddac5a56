// Configuration dictionaries: ordered sets of named values read from text
// files of name = "value" lines. Entries start as untyped text and take a
// type the first time a typed getter or setter touches them; getters always
// carry a default, which is stored as a default entry. Names compare
// case-insensitively. A dictionary is not locked: its owner serialises use.
#pragma once

#include <cstddef>
#include <cstdint>

struct Dictionary;
struct KeySafe;
struct CryptoKey;

enum DictionaryType {
   DICT_ANY = 0,  // untyped text
   DICT_STRING = 1,
   DICT_BOOL = 2,
   DICT_LONG = 3,  // 32-bit integer
   DICT_DOUBLE = 4,
   DICT_TRISTATE = 5,  // 0 false, 1 true, -1 default
   DICT_INT64 = 6,
};

// Flags of the typed operations, above the type in the low 12 bits.
constexpr int DICT_TYPE_MASK = 0xfff;
constexpr int DICT_STICKY = 0x1000;  // a setter marks the entry modified only when the value changes
constexpr int DICT_PLAIN = 0x2000;   // the entry stays outside the encrypted part

Dictionary* Dictionary_Create(void);
void Dictionary_Free(Dictionary* dict);
void Dictionary_Clear(Dictionary* dict);

// The address of the entry's value (a char* for the text types, bool,
// int32_t, double, int32_t or int64_t), made from *defaultValue when the
// entry is missing; an invalid text gives the default and a user message.
void* Dictionary_Get(Dictionary* dict, const void* defaultValue, int typeAndFlags,
                     const char* name);
void Dictionary_Set(Dictionary* dict, const void* value, int typeAndFlags, const char* name);
// True when the entry exists (unlocked: exists and is not plain).
bool Dictionary_IsDefined(Dictionary* dict, const char* name);
// True when there is no entry or it holds its getter default.
bool Dictionary_IsDefault(Dictionary* dict, const char* name);
void Dictionary_MarkModified(Dictionary* dict, const char* name);
bool Dictionary_IsModified(const Dictionary* dict);
int Dictionary_NumEntries(const Dictionary* dict);

// The text form of the value (owned by the dictionary until the next call
// for that entry), or null; also null for a plain entry of an unlocked
// dictionary.
const char* Dictionary_GetAsString(Dictionary* dict, const char* name);
// The allowed text matching the value case-blind; the default for an
// empty or unknown value (the latter with a user message).
const char* Dictionary_GetEnum(Dictionary* dict, const char* defaultValue,
                               const char* const* choices, const char* name);

void Dictionary_Unset(Dictionary* dict, const char* name);
// Prefix compared case-insensitively.
void Dictionary_UnsetWithPrefix(Dictionary* dict, const char* prefix);
// Sets every entry whose name begins with prefix (case-sensitive) and that
// is untyped or of that type.
void Dictionary_SetAllWithPrefix(Dictionary* dict, const char* prefix, int typeAndFlags,
                                 const void* value);
// "name=value" (split at the first "="): adds an untyped entry; AddLine
// fails with a message when it exists, ReplaceLine sets it.
bool Dictionary_AddLine(Dictionary* dict, const char* line);
bool Dictionary_ReplaceLine(Dictionary* dict, const char* line);

// Copies the values of source into dest; type mismatches are kept.
void Dictionary_Merge(Dictionary* dest, Dictionary* source);

typedef int (*DictionaryIterateFn)(const char* name, const char* text, int index,
                                   void* clientData);
// Calls fn for each entry in creation order (default entries only when
// asked); returns the number of calls.
int Dictionary_Iterate(Dictionary* dict, DictionaryIterateFn fn, void* clientData,
                       bool includeDefaults);

// Packed pairs: name NUL, then 1 (no text form) or 0 text NUL. Export skips
// unmodified default entries. Empty: *out null, *size 0.
void Dictionary_Export(Dictionary* dict, char** out, size_t* size);
void Dictionary_ExportAll(Dictionary* dict, char** out, size_t* size);

// Logs every non-default entry; secrets are never printed.
void Dictionary_Log(Dictionary* dict);

int Dictionary_GetEncoding(const Dictionary* dict);
void Dictionary_SetEncodingField(Dictionary* dict, int encoding);
KeySafe* Dictionary_GetKeySafe(const Dictionary* dict);

// Formatted forms: the name is formatted into 1024 bytes first. Getters of
// text answer new copies.
void Dictionary_SetFormatted(Dictionary* dict, const void* value, int typeAndFlags,
                             const char* nameFormat, ...)
   __attribute__((format(printf, 4, 5)));
char* Dictionary_GetStringFormatted(Dictionary* dict, const char* defaultValue, int flags,
                                    const char* nameFormat, ...)
   __attribute__((format(printf, 4, 5)));
bool Dictionary_GetBoolFormatted(Dictionary* dict, bool defaultValue, int flags,
                                 const char* nameFormat, ...)
   __attribute__((format(printf, 4, 5)));
int32_t Dictionary_GetIntFormatted(Dictionary* dict, int32_t defaultValue, int flags,
                                   const char* nameFormat, ...)
   __attribute__((format(printf, 4, 5)));
double Dictionary_GetDoubleFormatted(Dictionary* dict, double defaultValue,
                                     const char* nameFormat, ...)
   __attribute__((format(printf, 3, 4)));
int64_t Dictionary_GetInt64Formatted(Dictionary* dict, int64_t defaultValue, int flags,
                                     const char* nameFormat, ...)
   __attribute__((format(printf, 4, 5)));
char* Dictionary_GetEnumFormatted(Dictionary* dict, const char* defaultValue,
                                  const char* const* choices, const char* nameFormat, ...)
   __attribute__((format(printf, 4, 5)));
void Dictionary_UnsetFormatted(Dictionary* dict, const char* nameFormat, ...)
   __attribute__((format(printf, 2, 3)));

// True for "", true, t, yes, y, on, 1; false for false, f, no, n, off, 0
// (case-insensitive); anything else is false with *invalid set.
bool Dictionary_ParseBool(const char* text, bool* invalid);

// Reads a dictionary file, clearing the dictionary first (Load) or adding
// to it (Append); failures leave user messages on the calling thread.
bool Dictionary_Load(Dictionary* dict, const char* path, int defaultEncoding);
bool Dictionary_LoadDefault(Dictionary* dict, const char* path);
bool Dictionary_Append(Dictionary* dict, const char* path);
