/*
 * Maps keys to pointers through an array of buckets, each the head of a singly linked chain. A key
 * is hashed and folded to a bucket index, the chain is searched, and new entries are pushed at its
 * head. HashTableLookupOrInsert does the insertion for three public calls, which differ in what
 * they do when the key exists. In atomic mode heads and values change by atomic operations, and
 * replaced values that need releasing wait on a retired list. Deleting, clearing and freeing
 * release memory at once, so they must not overlap other calls on the table.
 */
#include "lib/misc/hashTable.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#include "lib/log/panic.h"
#include "lib/misc/atomicFence.h"
#include "lib/misc/util.h"

// The key belongs to the entry only when the table copies keys; otherwise the caller's key must
// stay valid as long as the entry.
struct HashTableEntry {
   HashTableEntry* next;  // written before the entry is published, then fixed
   const void* key;
   std::atomic<void*> value;
};

// A value replaced in atomic mode. Lock-free readers may still hold it, so
// it is released only when the table is cleared or freed, which may not run
// concurrently with anything else.
struct RetiredValue {
   RetiredValue* next;
   void* value;
};

// numEntries is 2 to the power numBits. The retired list is filled only in atomic mode, and only
// when there is a release function.
struct HashTable {
   uint32_t numEntries;
   uint32_t numBits;
   int keyType;
   bool atomic;
   bool copyKey;
   HashTableFreeEntryFn freeEntryFn;
   std::atomic<HashTableEntry*>* buckets;
   std::atomic<uint64_t> numElements;
   std::atomic<RetiredValue*> retired;
};

namespace {

// Keys that KeyEqual treats as equal must hash alike, hence tolower here beside strcasecmp there.
// Text is mixed by xor and a left rotation of 5 bits: "a" (0x61) gives 0xC20.
uint32_t Hash(const HashTable* table, const void* key) {
   uint32_t h = 0;
   switch (table->keyType) {
   case HT_KEY_STRING:
      for (const unsigned char* p = (const unsigned char*)key; *p != '\0'; p++) {
         h ^= *p;
         h = (h << 5) | (h >> 27);
      }
      break;
   case HT_KEY_STRING_NOCASE:
      for (const unsigned char* p = (const unsigned char*)key; *p != '\0'; p++) {
         h ^= (uint32_t)tolower(*p);
         h = (h << 5) | (h >> 27);
      }
      break;
   case HT_KEY_POINTER: {
      uint64_t k = (uint64_t)(uintptr_t)key;
      // Both halves of the pointer take part, so addresses that differ only above bit 31 can still
      // land in different buckets.
      h = (uint32_t)((k >> 32) ^ k) * 48271u;
      break;
   }
   default:
      BASE_NOT_REACHED();
   }
   uint32_t mask = (1u << table->numBits) - 1;
   // Folds the high bits in instead of cutting them off: with 256 buckets, 0xC20 becomes 0x20 ^
   // 0x0C = 0x2C. Each pass makes h smaller as long as numBits is at least 1; with 0 bits the loop
   // would never end for a nonzero h.
   while (h > mask) {
      h = (h & mask) ^ (h >> table->numBits);
   }
   return h;
}

bool KeyEqual(const HashTable* table, const void* a, const void* b) {
   switch (table->keyType) {
   case HT_KEY_STRING:
      return strcmp((const char*)a, (const char*)b) == 0;
   case HT_KEY_STRING_NOCASE:
      return strcasecmp((const char*)a, (const char*)b) == 0;
   default:
      return a == b;
   }
}

// Leaves the value alone; the callers decide whether it is released, handed out or still owned by
// whoever passed it in.
void FreeEntry(HashTable* table, HashTableEntry* entry) {
   if (table->copyKey) {
      free((void*)entry->key);
   }
   free(entry);
}

void ReleaseValue(HashTable* table, void* value) {
   if (table->freeEntryFn != nullptr) {
      table->freeEntryFn(value);
   }
}

// Pushes the value on the list without a lock. A failed exchange writes the current head into
// node->next, so the loop needs no body.
void Retire(HashTable* table, void* value) {
   RetiredValue* node = (RetiredValue*)UTIL_SAFE_MALLOC(sizeof(RetiredValue));
   node->value = value;
   node->next = table->retired.load(std::memory_order_relaxed);
   while (!table->retired.compare_exchange_weak(node->next, node, std::memory_order_release,
                                               std::memory_order_relaxed)) {
   }
   AtomicEpilogue();
}

void ReleaseRetired(HashTable* table) {
   // Detaches the whole list in one step, then walks it; next is read before the node is freed.
   RetiredValue* node = table->retired.exchange(nullptr, std::memory_order_acquire);
   while (node != nullptr) {
      RetiredValue* next = node->next;
      ReleaseValue(table, node->value);
      free(node);
      node = next;
   }
}

}  // namespace

HashTable* HashTable_Alloc(uint32_t numEntries, int flags, HashTableFreeEntryFn freeEntryFn) {
   // A power of two has a single bit set, so n & (n - 1) is 0, while 100 & 99 is 96 and panics.
   // Zero passes the test and is raised to 2 below.
   if ((numEntries & (numEntries - 1)) != 0) {
      Panic("%s only takes powers of 2 \n", "HashTable_Alloc");
   }
   if (numEntries < 2) {
      numEntries = 2;  // at least one index bit to fold into
   }
   HashTable* table = new (UTIL_SAFE_MALLOC(sizeof(HashTable))) HashTable;
   table->numEntries = numEntries;
   table->numBits = (uint32_t)__builtin_ctz(numEntries);
   // The low three bits hold the key type; the other flags start at 0x08.
   table->keyType = flags & 7;
   table->atomic = (flags & HT_ATOMIC) != 0;
   table->copyKey = (flags & HT_COPY_KEY) != 0;
   table->freeEntryFn = freeEntryFn;
   table->buckets = (std::atomic<HashTableEntry*>*)UTIL_SAFE_CALLOC(
      numEntries, sizeof(std::atomic<HashTableEntry*>));
   for (uint32_t i = 0; i < numEntries; i++) {
      new (&table->buckets[i]) std::atomic<HashTableEntry*>(nullptr);
   }
   table->numElements.store(0, std::memory_order_relaxed);
   table->retired.store(nullptr, std::memory_order_relaxed);
   if (table->atomic) {
      AtomicEnsureFenceInitialized();
   }
   return table;
}

// Creates the table on first use; *variable must start as null. Threads may race to build one: a
// single exchange succeeds, and the losers free their own empty table and return the winner's. The
// table that is kept has the winner's size, flags and release function.
HashTable* HashTable_AllocOnce(HashTable** variable, uint32_t numEntries, int flags,
                               HashTableFreeEntryFn freeEntryFn) {
   std::atomic_ref<HashTable*> slot(*variable);
   HashTable* table = slot.load(std::memory_order_acquire);
   if (table != nullptr) {
      return table;
   }
   HashTable* mine = HashTable_Alloc(numEntries, flags, freeEntryFn);
   AtomicEnsureFenceInitialized();
   HashTable* expected = nullptr;
   bool won = slot.compare_exchange_strong(expected, mine, std::memory_order_acq_rel,
                                           std::memory_order_acquire);
   AtomicEpilogue();
   if (won) {
      return mine;
   }
   HashTable_Free(mine);
   return expected;
}

// The bucket must be the result of Hash for this key and table; with another index an existing key
// may be missed.
HashTableEntry* HashTableLookup(HashTable* table, const void* key, uint32_t bucket) {
   for (HashTableEntry* entry = table->buckets[bucket].load(std::memory_order_acquire);
        entry != nullptr; entry = entry->next) {
      if (KeyEqual(table, entry->key, key)) {
         return entry;
      }
   }
   return nullptr;
}

// Returns the existing entry, or null after adding a new one. Null therefore means that the value
// is now stored; with an existing entry the passed value is untouched and stays with the caller.
HashTableEntry* HashTableLookupOrInsert(HashTable* table, const void* key, void* value) {
   uint32_t bucket = Hash(table, key);
   HashTableEntry* created = nullptr;
   for (;;) {
      HashTableEntry* head = table->buckets[bucket].load(std::memory_order_acquire);
      for (HashTableEntry* entry = head; entry != nullptr; entry = entry->next) {
         if (KeyEqual(table, entry->key, key)) {
            // An earlier pass lost the race to a thread that inserted this key. The prepared entry
            // was never visible to others, so it can be freed at once.
            if (created != nullptr) {
               FreeEntry(table, created);
            }
            return entry;
         }
      }
      // Built once and reused when the exchange fails and the loop runs again.
      if (created == nullptr) {
         created = (HashTableEntry*)UTIL_SAFE_MALLOC(sizeof(HashTableEntry));
         created->key = table->copyKey ? UTIL_SAFE_STRDUP((const char*)key) : key;
         new (&created->value) std::atomic<void*>(value);
      }
      created->next = head;
      if (table->atomic) {
         bool linked = table->buckets[bucket].compare_exchange_strong(
            head, created, std::memory_order_acq_rel, std::memory_order_acquire);
         AtomicEpilogue();
         // Another thread changed the head since it was read. It may have added the same key, so
         // the search starts over instead of just linking again; this keeps keys unique.
         if (!linked) {
            continue;
         }
      } else {
         table->buckets[bucket].store(created, std::memory_order_release);
      }
      break;
   }
   // Counted after linking, so a concurrent reader can find an entry that the count does not
   // include yet.
   if (table->atomic) {
      table->numElements.fetch_add(1, std::memory_order_relaxed);
      AtomicEpilogue();
   } else {
      table->numElements.store(table->numElements.load(std::memory_order_relaxed) + 1,
                               std::memory_order_relaxed);
   }
   return nullptr;
}

bool HashTable_Insert(HashTable* table, const void* key, void* value) {
   return HashTableLookupOrInsert(table, key, value) == nullptr;
}

void* HashTable_LookupOrInsert(HashTable* table, const void* key, void* value) {
   HashTableEntry* entry = HashTableLookupOrInsert(table, key, value);
   return entry == nullptr ? value : entry->value.load(std::memory_order_acquire);
}

bool HashTable_Lookup(HashTable* table, const void* key, void** value) {
   HashTableEntry* entry = HashTableLookup(table, key, Hash(table, key));
   if (entry == nullptr) {
      return false;
   }
   if (value != nullptr) {
      *value = entry->value.load(std::memory_order_acquire);
   }
   return true;
}

// True means that the key existed and its value was replaced; false means that a new entry was
// added.
bool HashTable_Put(HashTable* table, const void* key, void* value) {
   HashTableEntry* entry = HashTableLookupOrInsert(table, key, value);
   if (entry == nullptr) {
      return false;
   }
   if (table->atomic) {
      if (table->freeEntryFn != nullptr) {
         void* old = entry->value.exchange(value, std::memory_order_acq_rel);
         AtomicEpilogue();
         Retire(table, old);
      } else {
         // Without a release function the old value needs no later cleanup, so it is simply
         // overwritten.
         entry->value.store(value, std::memory_order_release);
      }
   } else {
      ReleaseValue(table, entry->value.load(std::memory_order_relaxed));
      entry->value.store(value, std::memory_order_relaxed);
   }
   return true;
}

// Replaces only when the current value is the very pointer oldValue; the comparison is by address,
// not by content. False covers both a missing key and a different value.
bool HashTable_ReplaceIfValue(HashTable* table, const void* key, void* oldValue,
                              void* newValue) {
   HashTableEntry* entry = HashTableLookup(table, key, Hash(table, key));
   if (entry == nullptr) {
      return false;
   }
   if (table->atomic) {
      void* expected = oldValue;
      bool replaced = entry->value.compare_exchange_strong(
         expected, newValue, std::memory_order_acq_rel, std::memory_order_acquire);
      AtomicEpilogue();
      if (replaced && table->freeEntryFn != nullptr) {
         Retire(table, oldValue);
      }
      return replaced;
   }
   if (entry->value.load(std::memory_order_relaxed) != oldValue) {
      return false;
   }
   ReleaseValue(table, oldValue);
   entry->value.store(newValue, std::memory_order_relaxed);
   return true;
}

// With a value pointer the old value goes to the caller and is not released; with null the release
// function gets it.
bool HashTableLookupOrDelete(HashTable* table, const void* key, void** value) {
   uint32_t bucket = Hash(table, key);
   HashTableEntry* previous = nullptr;
   HashTableEntry* entry = table->buckets[bucket].load(std::memory_order_acquire);
   while (entry != nullptr && !KeyEqual(table, entry->key, key)) {
      previous = entry;
      entry = entry->next;
   }
   if (entry == nullptr) {
      return false;
   }
   // The first entry of a chain has no predecessor, so the bucket head is moved instead.
   if (previous == nullptr) {
      table->buckets[bucket].store(entry->next, std::memory_order_release);
   } else {
      previous->next = entry->next;
   }
   table->numElements.store(table->numElements.load(std::memory_order_relaxed) - 1,
                            std::memory_order_relaxed);
   void* old = entry->value.load(std::memory_order_relaxed);
   if (value != nullptr) {
      *value = old;
   } else {
      ReleaseValue(table, old);
   }
   FreeEntry(table, entry);
   return true;
}

bool HashTable_Delete(HashTable* table, const void* key) {
   return HashTableLookupOrDelete(table, key, nullptr);
}

void HashTable_Clear(HashTable* table) {
   table->numElements.store(0, std::memory_order_relaxed);
   for (uint32_t i = 0; i < table->numEntries; i++) {
      for (;;) {
         HashTableEntry* entry = table->buckets[i].load(std::memory_order_relaxed);
         if (entry == nullptr) {
            break;
         }
         // The entry leaves the bucket before its value and memory are released, and its next
         // pointer is read while it still exists.
         table->buckets[i].store(entry->next, std::memory_order_relaxed);
         ReleaseValue(table, entry->value.load(std::memory_order_relaxed));
         FreeEntry(table, entry);
      }
   }
   ReleaseRetired(table);
}

void HashTable_ClearUnlocked(HashTable* table) {
   HashTable_Clear(table);
}

void HashTable_Free(HashTable* table) {
   if (table == nullptr) {
      return;
   }
   HashTable_Clear(table);
   free(table->buckets);
   // The table was built by placement new in malloc memory, so the destructor is called by hand
   // before the memory is returned.
   table->~HashTable();
   free(table);
}

void HashTable_FreeUnlocked(HashTable* table) {
   HashTable_Free(table);
}

int HashTable_ForEach(HashTable* table, HashTableForEachCallback callback, void* clientData) {
   for (uint32_t i = 0; i < table->numEntries; i++) {
      for (HashTableEntry* entry = table->buckets[i].load(std::memory_order_acquire);
           entry != nullptr; entry = entry->next) {
         // The loop reads entry->next after the callback, so a callback must not delete the entry
         // it is given.
         int result =
            callback(entry->key, entry->value.load(std::memory_order_acquire), clientData);
         if (result != 0) {
            return result;
         }
      }
   }
   return 0;
}

uint32_t HashTable_BucketOf(const HashTable* table, const void* key) {
   return Hash(table, key);
}

uint64_t HashTable_GetNumElements(const HashTable* table) {
   return table->numElements.load(std::memory_order_relaxed);
}
