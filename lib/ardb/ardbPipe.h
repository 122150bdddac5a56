// The pipe record: the C record of functions through which the Ardb
// connection layer talks to its peer. It composes an outgoing message
// string by string, sends it (blocking or asynchronously), receives a whole
// message (blocking or asynchronously) and reads it string by string. Each
// function receives the record itself first, so an implementation embeds
// the record at the start of its own object. The connection layer
// serialises its calls on one pipe; only AddRef and Release may come from
// any thread.
#pragma once

#include <cstdint>

#include "lib/ardb/ardbHeap.h"

// The completion of an asynchronous send or receive: called with its
// argument on the thread that completes the operation, which then calls
// CompleteOperation with the matching type.
typedef void (*ArdbPipeFn)(void* clientData);

// Flag bits of GetFlags.
enum : uint32_t {
   ARDB_PIPE_MESSAGE_READY = 0x1,   // a whole received message is held
   ARDB_PIPE_WRITE_OK = 0x2,        // strings may be composed
   ARDB_PIPE_PIPE_ERROR = 0x4,      // a pipe-buffer operation or a completion failed
   ARDB_PIPE_DATA_PENDING = 0x8,    // strings were composed and not yet sent
   ARDB_PIPE_READ_INITIATED = 0x10,
   ARDB_PIPE_WRITE_INITIATED = 0x20,
};

// CompleteOperation types.
enum : int32_t {
   ARDB_PIPE_COMPLETE_WRITE = 0,
   ARDB_PIPE_COMPLETE_READ = 1,
};

struct IArdbPipe2 {
   void (*AddRef)(IArdbPipe2* pipe);
   void (*Release)(IArdbPipe2* pipe);
   // Adds a string to the outgoing message.
   int32_t (*WriteStr)(IArdbPipe2* pipe, const char* text);
   // The next string of the received message: 0, 1 when it was the last one
   // held, or a negative code (ARDB_E_BUFFER_TOO_SMALL leaves it unread).
   int32_t (*ReadStr)(IArdbPipe2* pipe, char* buffer, int32_t size);
   int32_t (*AllocReadStr)(IArdbPipe2* pipe, ArdbHeap* heap, char** out);
   // Blocking send of the composed message, and blocking receive of a
   // whole message.
   int32_t (*Write)(IArdbPipe2* pipe, uint32_t timeoutMs);
   int32_t (*Read)(IArdbPipe2* pipe, uint32_t timeoutMs);
   // Asynchronous send and receive: 1 when started, 0 when there was
   // nothing to send, or a negative code.
   int32_t (*InitiateWrite)(IArdbPipe2* pipe, ArdbPipeFn function, void* clientData);
   int32_t (*InitiateRead)(IArdbPipe2* pipe, ArdbPipeFn function, void* clientData);
   // Inside a completion: takes the operation's result over. A read gives
   // 0 when a whole message is held, 1 when it started reading again.
   int32_t (*CompleteOperation)(IArdbPipe2* pipe, int32_t type);
   // Waits for an initiated send to finish.
   int32_t (*TimedWaitWrite)(IArdbPipe2* pipe, uint32_t timeoutMs);
   uint32_t (*GetFlags)(IArdbPipe2* pipe);
};
