// Small numbers and names of threads in the procedural layer, independent of
// the system's thread ids. A thread gets its record on first request; the
// number of an exited thread is handed to the next new thread.
#pragma once

#include <cstdint>
#include <pthread.h>

struct ThreadBaseData {
   uint32_t id;
   char name[32];            // "vthread-%u" of the id
   int32_t inSignalHandler;  // nothing sets it; stays 0
};

uint32_t ThreadBase_CurrentId(void);
const char* ThreadBase_CurrentName(void);
bool ThreadBase_InSignalHandler(void);
// Installs a record for the calling thread; false (logged) when it has one.
bool ThreadBase_SetCurrent(ThreadBaseData* record);

pthread_key_t ThreadBaseGetKey(void);
ThreadBaseData* ThreadBasePeek(void);
ThreadBaseData* ThreadBaseGetOrCreate(void);
void ThreadBaseDefaultInit(void);
void ThreadBaseDefaultFree(ThreadBaseData* record);
void ThreadBaseThreadExit(void* record);
