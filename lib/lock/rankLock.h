// Named, ranked user-level locks: exclusive, recursive and read-write.
//
// Every lock carries a name, a rank and a process-wide serial number and is
// linked into one process-wide list. Misuse ends in a panic that dumps the
// lock first. Ranks order acquisition: while a thread holds a lock of rank
// R, it may only take locks of rank R or higher (rank 0 is unranked and never
// checked); a violation panics.
#pragma once

#include <cstdint>

struct RankLockExclLock;
struct RankLockRecLock;
struct RankLockRWLock;

// Acquire and release of a recursive lock that is bound to an external lock
// go through these process-wide hooks.
extern void (*RankLockMX_LockRec)(void* externalLock);
extern void (*RankLockMX_UnlockRec)(void* externalLock);

RankLockExclLock* RankLock_CreateExclLock(const char* name, uint32_t rank);
RankLockExclLock* RankLock_CreateSingletonExclLock(RankLockExclLock** global, const char* name,
                                                   uint32_t rank);
void RankLock_AcquireExclLock(RankLockExclLock* lock);
void RankLock_ReleaseExclLock(RankLockExclLock* lock);
void RankLock_DestroyExclLock(RankLockExclLock* lock);

RankLockRecLock* RankLock_CreateRecLock(const char* name, uint32_t rank);
RankLockRecLock* RankLock_CreateRecLockSilent(const char* name, uint32_t rank);
RankLockRecLock* RankLock_CreateSingletonRecLock(RankLockRecLock** global, const char* name,
                                                 uint32_t rank);
void RankLock_AcquireRecLock(RankLockRecLock* lock);
void RankLock_ReleaseRecLock(RankLockRecLock* lock);
void RankLock_DestroyRecLock(RankLockRecLock* lock);

RankLockRWLock* RankLock_CreateRWLock(const char* name, uint32_t rank);
RankLockRWLock* RankLock_CreateSingletonRWLock(RankLockRWLock** global, const char* name,
                                               uint32_t rank);
void RankLock_AcquireForRead(RankLockRWLock* lock);
void RankLock_AcquireForWrite(RankLockRWLock* lock);
void RankLock_ReleaseRWLock(RankLockRWLock* lock);
void RankLock_DestroyRWLock(RankLockRWLock* lock);

// The number of live locks with this exact name (for diagnostics and tests).
int RankLock_CountByName(const char* name);
