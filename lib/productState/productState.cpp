#include "lib/productState/productState.h"

#include <atomic>

#include "lib/lock/rankLock.h"
#include "lib/log/log.h"
#include "lib/log/panic.h"
#include "lib/misc/util.h"

namespace {

struct ProductRecord {
   bool isSet;
   uint32_t productMask;
   char* name;
   char* version;
   uint32_t buildNumber;
   uint64_t capabilities;
};

// Read and written only under productStateLock.
ProductRecord product = {false, 0, nullptr, nullptr, 0, 0};
// The product mask once more, for the reads that take no lock.
std::atomic<uint32_t> productMaskUnlocked{0};

RankLockRWLock* productStateLock = nullptr;

const char* const defaultName = "Tamsic Plenarch";
const char* const defaultVersion = "5.5.0";
const uint32_t defaultBuildNumber = 4180647;

RankLockRWLock* GetLock(void) {
   RankLockRWLock* lock =
      RankLock_CreateSingletonRWLock(&productStateLock, "productStateLock", 0xff000000);
   if (lock == nullptr) {
      BASE_NOT_IMPLEMENTED();
   }
   return lock;
}

class ReadLocked {
public:
   ReadLocked() : _lock(GetLock()) { RankLock_AcquireForRead(_lock); }
   ~ReadLocked() { RankLock_ReleaseRWLock(_lock); }
   ReadLocked(const ReadLocked&) = delete;
   ReadLocked& operator=(const ReadLocked&) = delete;

private:
   RankLockRWLock* _lock;
};

}  // namespace

void ProductState_Set(uint32_t productMask, const char* name, const char* version,
                      uint32_t buildNumber, uint64_t capabilities) {
   RankLockRWLock* lock = GetLock();
   RankLock_AcquireForWrite(lock);
   bool ignored = product.isSet;
   if (!ignored) {
      product.productMask = productMask;
      productMaskUnlocked.store(productMask, std::memory_order_release);
      product.name = UTIL_SAFE_STRDUP(name);
      product.version = UTIL_SAFE_STRDUP(version);
      product.buildNumber = buildNumber;
      product.capabilities = capabilities;
      product.isSet = true;
   }
   RankLock_ReleaseRWLock(lock);
   // Outside the lock: the log's output function may read the record.
   if (ignored) {
      Warning("Ignoring subsequent product state set\n");
   }
}

// The texts are never changed or freed once set, so the pointers stay
// valid after the lock is released.
const char* ProductState_GetName(void) {
   ReadLocked locked;
   return product.name != nullptr ? product.name : defaultName;
}

const char* ProductState_GetVersion(void) {
   ReadLocked locked;
   return product.version != nullptr ? product.version : defaultVersion;
}

uint32_t ProductState_GetBuildNumber(void) {
   ReadLocked locked;
   return product.isSet ? product.buildNumber : defaultBuildNumber;
}

bool ProductState_IsProduct(uint32_t mask) {
   ReadLocked locked;
   return (mask & product.productMask) != 0;
}

bool ProductState_IsProductUnlocked(uint32_t mask) {
   return (mask & productMaskUnlocked.load(std::memory_order_acquire)) != 0;
}
