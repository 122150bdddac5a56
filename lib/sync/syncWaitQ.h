// A wait queue: any number of threads or processes wait with poll for a
// signal that something changed. Each waiter gets a descriptor that becomes
// readable at the next wake-up; it polls it and hands it back with
// SyncWaitQ_Remove (never reading from it).
//
// An anonymous queue signals through an eventfd (a pipe where the kernel has
// none) and serves the threads of one process. A named queue signals through
// FIFOs "<path>.<sequence in hex>" in the file system and serves every
// process that shares the queue record (in shared memory) and the directory.
#pragma once

#include <atomic>
#include <cstdint>

struct SyncWaitQ {
   bool initialised;
   bool usesEventfd;
   // Set by every add, cleared by a wake-up: a wake-up with no waiters since
   // the last one does nothing.
   std::atomic<uint32_t> waiters;
   // Wake-ups so far; a waiter added under one value is signalled by the
   // wake-up that moves it on.
   std::atomic<uint64_t> sequence;
   char* path;  // named queues: the base path of the FIFOs (owned)
   // Anonymous queues: the eventfd (low half) or the pipe's read end (low)
   // and write end (high), replaced as one unit.
   std::atomic<uint64_t> descriptors;
   // Held while an add duplicates the current descriptor and while a
   // wake-up replaces it, so an add never duplicates a descriptor number
   // that a wake-up has closed (and the process may have reused).
   std::atomic<uint32_t> descriptorLock;
};

// A named queue on path, or an anonymous one without. True on success.
bool SyncWaitQ_Init(SyncWaitQ* queue, const char* path);
// A descriptor to poll for reading, or -1.
int SyncWaitQ_Add(SyncWaitQ* queue);
// Closes a descriptor handed out by SyncWaitQ_Add; true when that worked.
bool SyncWaitQ_Remove(SyncWaitQ* queue, int fd);
// Makes every descriptor handed out since the previous wake-up readable.
bool SyncWaitQ_WakeUp(SyncWaitQ* queue);
void SyncWaitQ_Destroy(SyncWaitQ* queue);

// ENFILE and EMFILE end the process with a panic; other values return.
void SyncWaitQPanicOnFdLimit(int error);
// A pipe with both ends non-blocking: 0, or nonzero on failure.
int SyncWaitQCreateNonBlockingPipe(int fds[2]);
