// Key locators: where a key can be found, as a tree of nodes with a text
// form that begins with "tamsic:key/".
//
// A node is the key itself (rawkey), a nothing (null), an indirect source
// that a caller's callback consults (phrase, ldap, script, role), a list of
// alternatives, or a pair that keeps data encrypted under the key its inner
// node resolves to. Resolution turns a locator into a CryptoKey, helped by
// the caller's KeyLocatorState and its key cache.
//
// Functions return KeyLocatorError codes; outputs are null on failure and
// whatever was partly built is destroyed. Buffers that held read fields,
// pass phrases or decrypted data are wiped before they are freed.
#pragma once

#include <cstddef>
#include <cstdint>

struct CryptoKey;
struct CryptoKeyedHash;
struct KeyLocatorState;
struct RankLockExclLock;

enum KeyLocatorError {
   KEYLOCATOR_SUCCESS = 0,
   KEYLOCATOR_ERROR_NOMEM = 1,  // also bad base64 in a pair, a text that cannot grow
   KEYLOCATOR_ERROR_DECLINED = 2,
   KEYLOCATOR_ERROR_CACHE_DISABLED = 3,
   KEYLOCATOR_ERROR_CACHE_DUPLICATE = 4,
   KEYLOCATOR_ERROR_WRONG_TYPE = 6,
   KEYLOCATOR_ERROR_MALFORMED = 7,
   KEYLOCATOR_ERROR_CRYPTO = 10,
   KEYLOCATOR_ERROR_NO_CALLBACK = 12,
};

enum KeyLocatorType : int32_t {
   KEYLOCATOR_TYPE_NULL = 1,
   KEYLOCATOR_TYPE_RAWKEY = 2,
   KEYLOCATOR_TYPE_PHRASE = 3,
   KEYLOCATOR_TYPE_LDAP = 4,
   KEYLOCATOR_TYPE_SCRIPT = 5,
   KEYLOCATOR_TYPE_ROLE = 6,
   KEYLOCATOR_TYPE_LIST = 7,
   KEYLOCATOR_TYPE_PAIR = 8,
};

enum KeyLocatorClass {
   KEYLOCATOR_CLASS_DIRECT = 0,
   KEYLOCATOR_CLASS_INDIRECT = 1,
   KEYLOCATOR_CLASS_COMPOUND = 2,
};

enum KeyLocatorRole : int32_t {
   KEYLOCATOR_ROLE_OBFUSCATION = 0,
   KEYLOCATOR_ROLE_ADMIN_IDENT = 1,
   KEYLOCATOR_ROLE_ADMIN_RECOVERY = 2,
   KEYLOCATOR_ROLE_SERVER = 3,
};

// What an indirect node holds. The library stores, writes, reads and
// copies the ldap, script and role fields and gives them no meaning.
struct KeyLocatorIndirect {
   int32_t type;
   char* identifier;  // always present
   struct {
      char* params;  // compact CryptoDict text: pass2key, cipher, rounds, salt
      size_t paramsLength;
   } phrase;
   struct {
      char* first;   // may be absent
      char* second;  // may be absent
      int32_t number;
      bool flag;
      char* last;
   } ldap;
   struct {
      char* text;
      uint8_t* bytes;  // the read bytes and a NUL after them
      size_t length;   // counts that NUL
   } script;
   int32_t role;
};

struct KeyLocator;

// A pair: data encrypted (CryptoKey_EncryptWithMAC with the keyed hash)
// under the key the inner node resolves to.
struct KeyLocatorPair {
   KeyLocator* inner;
   const CryptoKeyedHash* keyedHash;
   uint8_t* data;
   size_t length;
};

struct KeyLocator {
   int32_t type;
   // Membership of a list node (a node belongs to at most one list).
   KeyLocator* owner;
   KeyLocator* previous;
   KeyLocator* next;
   CryptoKey* rawKey;             // rawkey
   KeyLocatorIndirect* indirect;  // phrase, ldap, script, role
   KeyLocator* firstChild;        // list
   KeyLocator* lastChild;
   KeyLocatorPair* pair;          // pair
};

// For a phrase: the pass phrase (any bytes). For ldap, script and role: the
// text of another key locator, NUL-terminated, length not counting the NUL.
// The text is a new malloc'd buffer the library wipes and frees. False
// declines.
typedef bool (*KeyLocatorPasswordCallback)(KeyLocatorState* state, void* data,
                                           const KeyLocatorIndirect* indirect, char** text,
                                           size_t* length);

enum { KEYLOCATOR_CACHE_SIZE = 50 };

struct KeyLocatorCacheEntry {
   char* name;  // compared without regard to case
   CryptoKey* key;
};

// The caller's context for resolution; the library never makes one. The
// cache holds its entries oldest first. Whoever made the state releases
// the entries' names and keys with it.
struct KeyLocatorState {
   RankLockExclLock* lock;
   bool lockHeld;
   KeyLocatorPasswordCallback callback;
   void* callbackData;
   bool cacheEnabled;
   int32_t numCacheEntries;
   KeyLocatorCacheEntry cache[KEYLOCATOR_CACHE_SIZE];
};

// The preference that holds the wrapping password of the rawkey form, and
// its default (the old built-in GUID): a rawkey text is only as private as
// that setting.
extern const char KEYLOCATOR_WRAPPING_PASSWORD_PREFERENCE[];
extern const char KEYLOCATOR_DEFAULT_WRAPPING_PASSWORD[];

// Construction and destruction.
KeyLocatorError KeyLocator_CreatePhrase(const char* cipherName, KeyLocator** locator);
KeyLocatorError KeyLocator_CreateRawKey(CryptoKey* key, KeyLocator** locator);
KeyLocatorError KeyLocator_CreateList(KeyLocator** locator);
KeyLocatorError KeyLocator_CreatePair(const KeyLocator* inner, CryptoKey* key, const uint8_t* data,
                                      size_t length, KeyLocator** locator);
KeyLocatorError KeyLocator_Clone(const KeyLocator* locator, KeyLocator** copy);
// Null is ignored. A node still in a list is taken out of it first.
void KeyLocator_Destroy(KeyLocator* locator);

// Inspection and lists.
int32_t KeyLocator_GetType(const KeyLocator* locator);
bool KeyLocator_IsIndirectType(int32_t type);
// The class of one of the eight types; any other value is fatal.
KeyLocatorClass KeyLocator_GetClass(int32_t type);
// A new reference to a rawkey's key; 6 for any other node.
KeyLocatorError KeyLocator_GetRawKey(const KeyLocator* locator, CryptoKey** key);
KeyLocatorPair* KeyLocator_GetPair(const KeyLocator* locator);
// The list takes the child over. False when the first argument is not a
// list, or the child is null or already a member of a list.
bool KeyLocator_ListAppend(KeyLocator* list, KeyLocator* child);
bool KeyLocator_ListPrepend(KeyLocator* list, KeyLocator* child);
KeyLocator* KeyLocator_FirstListItem(const KeyLocator* list);
KeyLocator* KeyLocator_NextListItem(const KeyLocator* list, const KeyLocator* item);
bool KeyLocator_IsEmptyList(const KeyLocator* list);

// Text: a new NUL-terminated buffer; and a new tree read from a
// NUL-terminated text.
KeyLocatorError KeyLocator_Export(const KeyLocator* locator, char** text);
KeyLocatorError KeyLocator_Import(const char* text, KeyLocator** locator);

// Resolution. The key is a new reference.
KeyLocatorError KeyLocator_Resolve(KeyLocatorState* state, const KeyLocator* locator,
                                   bool useCache, KeyLocatorPasswordCallback callback,
                                   void* callbackData, CryptoKey** key);
KeyLocatorError KeyLocatorResolveStep(KeyLocatorState* state, const KeyLocator* locator,
                                      KeyLocatorPasswordCallback callback, void* callbackData,
                                      KeyLocator** next);
// The pair's data decrypted with the key, in a new buffer with a NUL after
// it (the length leaves it out); the caller wipes and frees it.
KeyLocatorError KeyLocator_DecryptPair(KeyLocatorState* state, const KeyLocator* pair,
                                       CryptoKey* key, bool useCache, uint8_t** data,
                                       size_t* length);

// The state's lock.
void KeyLocatorState_Lock(KeyLocatorState* state);
void KeyLocatorState_Unlock(KeyLocatorState* state);

// The key cached under the name (compared without regard to case), newest
// entries first, with a new reference the caller releases; null when absent
// or when the cache is not enabled. With lock the state's lock is held
// around the search and the reference is taken under it.
CryptoKey* CryptoKeyCache_Find(KeyLocatorState* state, bool lock, const char* name);
// Adds a copy of the name and a new reference to the key; the 51st name
// drops the oldest entry.
KeyLocatorError CryptoKeyCache_Add(KeyLocatorState* state, bool lock, const char* name,
                                   CryptoKey* key);
