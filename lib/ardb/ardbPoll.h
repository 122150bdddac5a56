// The poll record: the C record of functions through which the Ardb library
// has its environment watch descriptors, run timers and take calls over to a
// main loop. Each function receives the record itself first, so an
// implementation embeds the record at the start of its own object.
#pragma once

#include <cstdint>

struct ArdbDb;

// A function the poll calls back with the argument it was registered with.
typedef void (*ArdbPollFn)(void* clientData);

enum : int32_t {
   ARDB_POLL_READABLE = 1,  // Register/Unregister: the descriptor is readable
};

struct IArdbPoll {
   void (*AddRef)(IArdbPoll* poll);
   void (*Release)(IArdbPoll* poll);
   // Calls function (clientData) on the poll's thread whenever the
   // descriptor is ready as flags say; 0 or a negative code.
   int32_t (*Register)(IArdbPoll* poll, int32_t flags, ArdbPollFn function, void* clientData,
                       int fd);
   // Removes the oldest registration with these flags, function and data;
   // a call already under way is not waited for.
   void (*Unregister)(IArdbPoll* poll, int32_t flags, ArdbPollFn function, void* clientData);
   // The last three may be null: the library then arms no timers and makes
   // every call in place.
   int32_t (*RegisterTimer)(IArdbPoll* poll, ArdbPollFn function, void* clientData,
                            int64_t microseconds);
   void (*UnregisterTimer)(IArdbPoll* poll, ArdbPollFn function, void* clientData);
   // True when the environment took the call to run it later.
   bool (*RunOnMainLoop)(IArdbPoll* poll, ArdbPollFn function, void* clientData, int32_t flag,
                         ArdbDb* db, int32_t word);
};
