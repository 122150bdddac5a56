// The records behind Dictionary, shared by the dictionary's own files.
#pragma once

#include <cstdint>

#include "lib/dict/dictionary.h"

struct HashTable;

union DictionaryValue {
   char* text;  // DICT_ANY and DICT_STRING: owned UTF-8
   bool boolean;
   int32_t int32;
   double float64;
   int32_t tristate;
   int64_t int64;
};

struct DictionaryEntry {
   DictionaryEntry* prev;
   DictionaryEntry* next;
   char* name;
   int type;
   DictionaryValue value;
   bool modified;
   bool isDefault;  // made by a getter from its default
   bool sticky;
   bool plain;
};

struct Dictionary {
   DictionaryEntry* firstEntry;  // creation order
   DictionaryEntry* lastEntry;
   HashTable* index;  // case-blind name -> entry
   char* path;        // the file being read, for messages
   int lineNumber;
   int count;
   int encoding;  // -2 while not known
};

DictionaryEntry* DictionaryFind(Dictionary* dict, const char* name);
// Adds an untyped entry holding a copy of text.
DictionaryEntry* DictionaryAddText(Dictionary* dict, const char* name, const char* text);
// Overwrites a text that may hold a secret, then frees it; null is fine.
void DictionaryWipeFree(char* text);
