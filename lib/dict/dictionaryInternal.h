// The records behind Dictionary, shared by the dictionary's own files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/dict/dictionary.h"

struct HashTable;
struct MsgList;

union DictionaryValue {
   char* text;  // DICT_ANY and DICT_STRING: owned UTF-8
   bool boolean;
   int32_t int32;
   double float64;
   int32_t tristate;
   int64_t int64;
};

struct DictionaryEntry;

// One line of the file the dictionary came from, in file order. Comment,
// blank and duplicate lines have no entry.
struct DictionaryLine {
   DictionaryLine* prev;
   DictionaryLine* next;
   char* text;  // without its "\n"
   DictionaryEntry* entry;
};

struct DictionaryEntry {
   DictionaryEntry* prev;
   DictionaryEntry* next;
   char* name;
   int type;
   DictionaryValue value;
   bool modified;
   bool written;    // scratch flag of the writer
   bool isDefault;  // made by a getter from its default
   bool sticky;
   bool plain;
   DictionaryLine* line;  // the line it came from, if any
   char* cachedText;      // the text form last handed out by Dictionary_GetAsString
};

struct Dictionary {
   DictionaryEntry* firstEntry;  // creation order
   DictionaryEntry* lastEntry;
   DictionaryLine* firstLine;  // file order
   DictionaryLine* lastLine;
   HashTable* index;  // case-blind name -> entry
   char* path;        // the file being read, for messages
   int lineNumber;    // of the line being parsed, 0 outside reading
   KeySafe* keySafe;  // encryption state, none until unlocked
   CryptoKey* key;
   int count;
   int encoding;  // -2 while not known
};

DictionaryEntry* DictionaryFind(Dictionary* dict, const char* name);
// Adds an untyped entry holding a copy of text.
DictionaryEntry* DictionaryAddText(Dictionary* dict, const char* name, const char* text);
// Appends a line (a copy of text) after the last one, tied to entry or none.
DictionaryLine* DictionaryAppendLine(Dictionary* dict, const char* text, DictionaryEntry* entry);
// Puts a new line (a copy of text) before next (none: at the end).
DictionaryLine* DictionaryInsertLine(Dictionary* dict, DictionaryLine* next, const char* text);
// Removes an entry and its line.
void DictionaryRemoveEntry(Dictionary* dict, DictionaryEntry* entry);
// The text form of a value, a new text (none for types without one).
char* DictionaryValueText(const DictionaryEntry* entry);
// Converts text into the type; an invalid text gives *defaultValue (when
// there is one) and a message in *messages (none: the thread's messages).
void DictionaryConvertValue(const char* name, const char* text, int type,
                            const void* defaultValue, DictionaryValue* out, MsgList** messages);
// Names whose values are secrets and are never logged: the data-file keys,
// the annotation, names ending in ".key" and names holding "password".
bool DictionaryIsSecretName(const char* name);

// Drops the key safe and key; installed by the crypto side of dictionaries
// (their owners live in a higher library), none while nothing is encrypted.
typedef void (*DictionaryCryptoReleaseFn)(Dictionary* dict);
extern std::atomic<DictionaryCryptoReleaseFn> dictionaryCryptoRelease;

// Replaces the part to encrypt by the lines "encryption.keySafe" and
// "encryption.data"; installed with the dictionary's key safe by the crypto
// side of dictionaries.
typedef bool (*DictionaryEncryptFn)(Dictionary* dict, const std::string& plainText,
                                    std::string* lines);
extern std::atomic<DictionaryEncryptFn> dictionaryEncrypt;

// Appends the written form of an entry: name = "value" with the bytes that
// need it escaped as "|XX".
void DictionaryAppendWrittenLine(std::string* out, const char* name, const char* bytes,
                                 size_t length);
// Drops the key safe and key (through the hook, when they were ever set).
void DictionaryReleaseCrypto(Dictionary* dict);

// When the dictionary's first lines are the texts (null-terminated list),
// the line after them; otherwise puts the texts in front, in list order, and
// answers the first of them.
DictionaryLine* DictionaryEnsureLeadingLines(Dictionary* dict, const char* const* texts);
