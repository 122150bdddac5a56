// Shared parts of the three lock kinds.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <pthread.h>

enum RankLockKind : uint32_t {
   RANKLOCK_KIND_RW = 1,
   RANKLOCK_KIND_REC = 2,
   RANKLOCK_KIND_EXCL = 4,
};

struct RankLockHeader {
   std::atomic<uint32_t> signature{0};  // kind in the top 4 bits; 0 once destroyed
   char* name = nullptr;
   uint32_t rank = 0;
   uint32_t serial = 0;
   void (*dump)(RankLockHeader* lock) = nullptr;
   void* statistics = nullptr;
   RankLockHeader* next = nullptr;
   RankLockHeader* previous = nullptr;
};

// A mutex that its owner may take again (exclusive, recursive and the
// read-write fallback).
struct RankLockRecursor {
   pthread_mutex_t mutex;
   std::atomic<int> count{0};
   std::atomic<int64_t> owner{-1};  // thread number, -1 when free
};

void RankLockInitHeader(RankLockHeader* header, RankLockKind kind, const char* name,
                        const char* unnamedPrefix, const void* caller, uint32_t rank,
                        void (*dump)(RankLockHeader*));
void RankLockFreeHeader(RankLockHeader* header);
void RankLockLink(RankLockHeader* header);
void RankLockUnlink(RankLockHeader* header);

[[noreturn]] void RankLockDumpAndPanic(RankLockHeader* header, const char* format, ...)
   __attribute__((format(printf, 2, 3)));

// Rank bookkeeping of the calling thread: checked before a first
// acquisition, recorded after it and forgotten at the final release.
void RankLockCheckRank(RankLockHeader* header);
void RankLockNoteAcquired(RankLockHeader* header);
void RankLockNoteReleased(RankLockHeader* header);

int64_t RankLockCurrentThread(void);
bool RankLockRecursorInit(RankLockRecursor* recursor);
void RankLockRecursorAcquire(RankLockHeader* header, RankLockRecursor* recursor);
// Releases one level; false when the caller does not hold it.
bool RankLockRecursorRelease(RankLockHeader* header, RankLockRecursor* recursor);
