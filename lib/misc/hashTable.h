// The chained hash table of the procedural libraries. Keys are 0-terminated
// texts (exact or case-blind) or pointer-sized values; values are untyped
// pointers. In atomic mode lookups, insertions and value replacements may
// run from many threads without a lock.
#pragma once

#include <cstdint>

enum {
   HT_KEY_STRING = 0,
   HT_KEY_STRING_NOCASE = 1,
   HT_KEY_POINTER = 2,
   HT_ATOMIC = 0x08,
   HT_COPY_KEY = 0x10,
};

struct HashTable;
struct HashTableEntry;

typedef void (*HashTableFreeEntryFn)(void* value);
typedef int (*HashTableForEachCallback)(const void* key, void* value, void* clientData);

HashTable* HashTable_Alloc(uint32_t numEntries, int flags, HashTableFreeEntryFn freeEntryFn);
HashTable* HashTable_AllocOnce(HashTable** variable, uint32_t numEntries, int flags,
                               HashTableFreeEntryFn freeEntryFn);
bool HashTable_Insert(HashTable* table, const void* key, void* value);
void* HashTable_LookupOrInsert(HashTable* table, const void* key, void* value);
bool HashTable_Lookup(HashTable* table, const void* key, void** value);
bool HashTable_Put(HashTable* table, const void* key, void* value);
bool HashTable_ReplaceIfValue(HashTable* table, const void* key, void* oldValue,
                              void* newValue);
bool HashTableLookupOrDelete(HashTable* table, const void* key, void** value);
bool HashTable_Delete(HashTable* table, const void* key);
void HashTable_Clear(HashTable* table);
void HashTable_ClearUnlocked(HashTable* table);
void HashTable_Free(HashTable* table);
void HashTable_FreeUnlocked(HashTable* table);
int HashTable_ForEach(HashTable* table, HashTableForEachCallback callback, void* clientData);
HashTableEntry* HashTableLookup(HashTable* table, const void* key, uint32_t bucket);
HashTableEntry* HashTableLookupOrInsert(HashTable* table, const void* key, void* value);

// The bucket index of a key and the number of entries (for tests and
// statistics).
uint32_t HashTable_BucketOf(const HashTable* table, const void* key);
uint64_t HashTable_GetNumElements(const HashTable* table);
