// Configuration dictionaries: ordered sets of named values read from text
// files of name = "value" lines. Entries start as untyped text and take a
// type the first time a typed getter or setter touches them; getters always
// carry a default, which is stored as a default entry. Names compare
// case-insensitively. A dictionary is not locked: its owner serialises use.
#pragma once

#include <cstdint>

struct Dictionary;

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
enum {
   DICT_TYPE_MASK = 0xfff,
   DICT_STICKY = 0x1000,  // a setter marks the entry modified only when the value changes
   DICT_PLAIN = 0x2000,   // the entry stays outside the encrypted part
};

Dictionary* Dictionary_Create(void);
void Dictionary_Free(Dictionary* dict);
void Dictionary_Clear(Dictionary* dict);

// The address of the entry's value (a char* for the text types, bool,
// int32_t, double, int32_t or int64_t), made from *defaultValue when the
// entry is missing; an invalid text gives the default and a user message.
void* Dictionary_Get(Dictionary* dict, const void* defaultValue, int typeAndFlags,
                     const char* name);
void Dictionary_Set(Dictionary* dict, const void* value, int typeAndFlags, const char* name);
bool Dictionary_IsDefined(Dictionary* dict, const char* name);
bool Dictionary_IsDefault(Dictionary* dict, const char* name);
int Dictionary_NumEntries(const Dictionary* dict);

// True for "", true, t, yes, y, on, 1; false for false, f, no, n, off, 0
// (case-insensitive); anything else is false with *invalid set.
bool Dictionary_ParseBool(const char* text, bool* invalid);

// Reads a dictionary file, clearing the dictionary first (Load) or adding
// to it (Append); failures leave user messages on the calling thread.
bool Dictionary_Load(Dictionary* dict, const char* path, int defaultEncoding);
bool Dictionary_LoadDefault(Dictionary* dict, const char* path);
bool Dictionary_Append(Dictionary* dict, const char* path);
