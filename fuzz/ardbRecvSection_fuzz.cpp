// Hands arbitrary bytes, as received messages, to a fresh publisher (that
// serves /pub/ after a SUBSCRIBE) and to a fresh subscriber (that mounts
// /pub/ at /mnt/p/), each over an in-memory pipe, and receives sections
// with ArdbCnxRecvSection as the pump does, disconnecting on a failure.
// The subscriber then reads every value below its mount, as a local user
// would: nothing the peer's schema declared may make a read stop the
// process (entries derived from themselves or from each other, say).
// Whatever arrives, the process must neither stop nor touch memory
// it does not own, and the databases must come down without leaks.
// Seeds (schema lines with derivations and cross references, changes):
//   build-fuzz/fuzz/ardbRecvSection_fuzz -max_total_time=300 <corpus> \
//      fuzz/seeds/ardbRecvSection
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lib/ardb/ardbCnx.h"
#include "lib/ardb/ardbCnxInternal.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbDb.h"
#include "lib/ardb/ardbDbSchema.h"
#include "lib/ardb/ardbMount.h"
#include "lib/ardb/ardbPipe.h"
#include "lib/ardb/ardbPipeBuf.h"
#include "lib/ardb/ardbPoll.h"
#include "lib/ardb/ardbResult.h"
#include "lib/log/log.h"
#include "testing/ardb/testPipes.h"

namespace {

using ArdbTesting::MessageOf;

void Discard(int, const char*) {}

void Check(bool condition) {
   if (!condition) {
      abort();
   }
}

// A pipe over two pipe buffers: what the library sends is dropped, what
// it receives is what the harness fed; a blocking receive takes the next
// queued reply. Sends and receives never complete asynchronously.
struct MemoryPipe {
   IArdbPipe2 record{};  // first, so that the record's address is the pipe's
   ArdbPipeBuf* in = ArdbPipeBuf_New(false, false);
   ArdbPipeBuf* out = ArdbPipeBuf_New(true, false);
   std::deque<std::string> replies;
   int references = 1;
   bool ready = false;  // a whole message is held
   bool broken = false;
   bool reading = false;

   MemoryPipe() {
      record.AddRef = [](IArdbPipe2* pipe) { Self(pipe)->references++; };
      record.Release = [](IArdbPipe2* pipe) { Self(pipe)->references--; };
      record.WriteStr = [](IArdbPipe2* pipe, const char* text) {
         return ArdbPipeBuf_WriteStr(Self(pipe)->out, text);
      };
      record.ReadStr = [](IArdbPipe2* pipe, char* buffer, int32_t size) {
         return Self(pipe)->Take(ArdbPipeBuf_ReadStr(Self(pipe)->in, buffer, size));
      };
      record.AllocReadStr = [](IArdbPipe2* pipe, ArdbHeap* heap, char** out) {
         return Self(pipe)->Take(ArdbPipeBuf_AllocReadStr(Self(pipe)->in, heap, out));
      };
      record.Write = [](IArdbPipe2* pipe, uint32_t) { return Self(pipe)->Drop(); };
      record.Read = [](IArdbPipe2* pipe, uint32_t) { return Self(pipe)->Receive(); };
      record.InitiateWrite = [](IArdbPipe2* pipe, ArdbPipeFn, void*) {
         bool empty = ArdbPipeBuf_IsEmpty(Self(pipe)->out);
         Self(pipe)->Drop();
         return empty ? int32_t{ARDB_OK} : int32_t{1};
      };
      record.InitiateRead = [](IArdbPipe2* pipe, ArdbPipeFn, void*) {
         Self(pipe)->reading = true;
         return 1;
      };
      record.CompleteOperation = [](IArdbPipe2*, int32_t) { return int32_t{ARDB_OK}; };
      record.TimedWaitWrite = [](IArdbPipe2*, uint32_t) { return int32_t{ARDB_OK}; };
      record.GetFlags = [](IArdbPipe2* pipe) {
         MemoryPipe* self = Self(pipe);
         uint32_t flags = ARDB_PIPE_WRITE_OK;
         flags |= self->ready ? ARDB_PIPE_MESSAGE_READY : 0;
         flags |= self->broken ? ARDB_PIPE_PIPE_ERROR : 0;
         flags |= ArdbPipeBuf_IsEmpty(self->out) ? 0 : ARDB_PIPE_DATA_PENDING;
         flags |= self->reading ? ARDB_PIPE_READ_INITIATED : 0;
         return flags;
      };
   }
   ~MemoryPipe() {
      ArdbPipeBuf_Free(in);
      ArdbPipeBuf_Free(out);
   }
   static MemoryPipe* Self(IArdbPipe2* pipe) { return reinterpret_cast<MemoryPipe*>(pipe); }

   int32_t Take(int32_t result) {
      if (result == ARDB_FALSE) {
         ready = false;
      } else if (result < 0 && result != ARDB_E_BUFFER_TOO_SMALL) {
         broken = true;
      }
      return result;
   }
   int32_t Drop() {
      ArdbPipeBuf_Reset(out, 0, 0);
      return ARDB_OK;
   }
   // Bytes as received: 0 when a whole message is held, 1 when more are
   // needed, or the buffer's code.
   int32_t Feed(const std::string& bytes) {
      if (bytes.empty()) {
         return ARDB_FALSE;
      }
      int32_t result = ArdbPipeBuf_Feed(in, bytes.data(), static_cast<uint32_t>(bytes.size()));
      if (result == ARDB_OK) {
         ready = true;
      } else if (result < 0) {
         broken = true;
      }
      return result;
   }
   int32_t Receive() {
      while (!ready) {
         if (replies.empty()) {
            return ARDB_E_PIPE_BROKEN;  // the peer went
         }
         int32_t result = Feed(replies.front());
         replies.pop_front();
         if (result < 0) {
            return result;
         }
      }
      return ARDB_OK;
   }
};

// A poll that watches nothing and has no timers: callbacks are delivered
// only when the harness asks.
struct QuietPoll {
   IArdbPoll record{};
   QuietPoll() {
      record.AddRef = [](IArdbPoll*) {};
      record.Release = [](IArdbPoll*) {};
      record.Register = [](IArdbPoll*, int32_t, ArdbPollFn, void*, int) { return int32_t{ARDB_OK}; };
      record.Unregister = [](IArdbPoll*, int32_t, ArdbPollFn, void*) {};
   }
};

struct Entry {
   const char* path;
   uint32_t type;
};
const Entry kSchema[] = {
    {"/pub/", 0},      {"/pub/a/", 1},   {"/pub/b/", 1},  {"/pub/#/", 0}, {"/pub/#/v/", 1},
    {"/pub/m/", 0},    {"/pub/m/##/", 1}, {"/other/", 0}, {"/other/x/", 1}, {"/mnt/", 0},
};

ArdbDb* NewDatabase() {
   ArdbDb* db = nullptr;
   Check(Ardb_AllocDb(&db) == ARDB_OK);
   for (const Entry& entry : kSchema) {
      ArdbSchemaInfo info{};
      info.permissions = 7;
      info.type = entry.type;
      Check(ArdbDbAddSchema(db, entry.path, &info) == ARDB_OK);
   }
   return db;
}

ArdbCnx* Record(ArdbDb* db, const char* path) {
   ArdbDbLock(db);
   ArdbTreeView connections;
   ArdbDb_ConnectionsView(db, &connections);
   ArdbTreeNode* node = ArdbTree_Find(&connections, path);
   ArdbCnx* found = node == nullptr ? nullptr : ArdbHeap_At<ArdbCnx>(&db->heap, node->value);
   ArdbDbUnlock(db);
   return found;
}

// Receives the sections of every whole message held, as the pump does;
// false once the connection was disconnected.
bool ReceiveHeld(ArdbCnx* connection, MemoryPipe* pipe) {
   ArdbCnx_Lock(connection);
   bool connected = true;
   while (connected && connection->pipe != nullptr && pipe->ready) {
      int32_t result = ArdbCnxRecvSection(connection, ArdbCnx_Allowed(connection), nullptr);
      if (result < 0) {
         ArdbCnxDisconnect(connection, result);
         connected = false;
      }
   }
   ArdbCnx_Unlock(connection);
   return connected && connection->pipe != nullptr;
}

// Feeds the input to the connection in the pieces it was split into.
void Receive(ArdbCnx* connection, MemoryPipe* pipe, const std::vector<std::string>& pieces) {
   for (const std::string& piece : pieces) {
      if (pipe->Feed(piece) < 0) {
         ArdbCnx_Lock(connection);
         ArdbCnxDisconnect(connection, ARDB_E_PIPE_READ_FAILED);
         ArdbCnx_Unlock(connection);
         return;
      }
      if (!ReceiveHeld(connection, pipe)) {
         return;
      }
   }
}

int32_t NoExchange(ArdbCnx*, void*, void*) { return ARDB_OK; }

void Publisher(const std::vector<std::string>& pieces) {
   ArdbDb* db = NewDatabase();
   MemoryPipe pipe;
   QuietPoll poll;
   char path[ARDB_PATH_BUFFER_SIZE];
   int32_t result = ArdbAddConnection(db, ARDB_CNX_PUBLISHER, &pipe.record, &poll.record, nullptr,
                                      0, nullptr, path, NoExchange, nullptr, nullptr);
   Check(result >= 0);
   ArdbCnx* connection = Record(db, path);
   Check(connection != nullptr);
   pipe.Feed(MessageOf({"VERSION", "\n", "1", "2", "\n", "\n", "SUBSCRIBE", "\n", "/pub/", "\n",
                        "\n"}));
   Check(ReceiveHeld(connection, &pipe));
   Check(connection->count == 1);
   Receive(connection, &pipe, pieces);
   ArdbDbRemoveCnx(db, nullptr);
   ArdbDbRelease(db);
   Check(pipe.references == 1);
}

// The subscriber's mount waits with this function, which delivers the
// connection's callbacks (so that it serves the mount request) in place of
// a poll.
uint32_t g_subscriberIndex = 0;
uint32_t DeliverWhileWaiting(uint32_t* remaining) {
   ArdbCnxOnWake(reinterpret_cast<void*>(uintptr_t{g_subscriberIndex}));
   uint32_t step = *remaining < 1 ? *remaining : 1;
   *remaining -= step;
   return step;
}

// A concrete path of a schema path: every "#" element becomes "#1", every
// "##" element "##1".
std::string Concrete(const std::string& schemaPath) {
   std::string out;
   size_t start = 0;
   for (size_t slash; (slash = schemaPath.find('/', start)) != std::string::npos;
        start = slash + 1) {
      std::string element = schemaPath.substr(start, slash - start);
      out += (element == "#" || element == "##" ? element + "1" : element) + "/";
   }
   return out + schemaPath.substr(start);
}

int32_t CollectPath(void* argument, const char*, const char* path, void*) {
   static_cast<std::vector<std::string>*>(argument)->push_back(path);
   return 0;
}

// Reads every path below the mount: each schema entry (as a concrete path),
// each tuple, and every node a walk visits; the next sibling of each too.
void ReadMounted(ArdbDb* db, ArdbCtx* context) {
   const char* mount = "/mnt/p/";
   std::vector<std::string> schemaPaths;
   std::vector<std::string> paths;
   ArdbDbEnumerate(db, mount, ARDB_STORE_SCHEMA, CollectPath, &schemaPaths);
   for (const std::string& path : schemaPaths) {
      paths.push_back(Concrete(path));
   }
   ArdbDbEnumerate(db, mount, ARDB_STORE_TUPLES, CollectPath, &paths);
   Ardb_Walk(
       context, mount,
       [](ArdbCtx*, const char* path, void* argument) -> int32_t {
          static_cast<std::vector<std::string>*>(argument)->push_back(path);
          return 0;
       },
       &paths, 0);
   for (const std::string& path : paths) {
      char* value = nullptr;
      Ardb_Get(context, nullptr, path.c_str(), &value);
      free(value);
      char sibling[ARDB_PATH_BUFFER_SIZE];
      Ardb_GetNextSibling(context, path.c_str(), sibling);
   }
}

void Subscriber(const std::vector<std::string>& pieces) {
   ArdbDb* db = NewDatabase();
   MemoryPipe pipe;
   QuietPoll poll;
   char path[ARDB_PATH_BUFFER_SIZE];
   Check(ArdbAddConnection(db, ARDB_CNX_SUBSCRIBER, &pipe.record, &poll.record, nullptr, 0,
                           nullptr, path, NoExchange, nullptr, nullptr) == ARDB_OK);
   ArdbCnx* connection = Record(db, path);
   Check(connection != nullptr);
   g_subscriberIndex = connection->index;
   // The mount's answer: schema and values of /pub/, then PUBLISH.
   pipe.replies.push_back(MessageOf({
       "SCHEMA", "/pub/", "\n",
       "0", "0", "", "7", "0", "", "", "", "", "0", "\n",
       "0", "0", "a/", "7", "1", "", "", "", "", "0", "\n",
       "0", "0", "#/", "7", "0", "", "", "", "", "0", "\n",
       "0", "0", "#/v/", "7", "1", "", "", "", "", "0", "\n",
       "0", "0", "m/", "7", "0", "", "", "", "", "0", "\n",
       "0", "0", "m/##/", "7", "1", "", "", "", "", "0", "\n", "\n",
       "TUPLES", "/pub/", "\n", "1", "0", "a/", "1", "1", "\n", "\n",
       "PUBLISH", "\n", "\n",
   }));
   ArdbCtx* context = nullptr;
   Check(Ardb_AllocCtx(db, 0, nullptr, &context) == ARDB_OK);
   Ardb_SetCtxParam(context, ARDB_PARAM_WAIT_FN, reinterpret_cast<uintptr_t>(&DeliverWhileWaiting));
   Check(Ardb_Mount(context, path, "/pub/", "/mnt/p/", 1000) == ARDB_OK);
   Receive(connection, &pipe, pieces);
   ReadMounted(db, context);
   Ardb_FreeCtx(context);
   ArdbDbRemoveCnx(db, nullptr);
   ArdbDbRelease(db);
   Check(pipe.references == 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   // The library's log lines would drown the fuzzer's own; they are still
   // formatted, from what the peer sent.
   Log_SetOutputFunction(Discard);
   return 0;
}

// The input in pieces at each "\xff\xfe" (as separate receives), so that
// messages may arrive whole, split or several at once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   std::string input(reinterpret_cast<const char*>(data), size);
   std::vector<std::string> pieces;
   size_t start = 0;
   while (start <= input.size()) {
      size_t end = input.find("\xff\xfe", start);
      if (end == std::string::npos) {
         end = input.size();
      }
      pieces.push_back(input.substr(start, end - start));
      start = end + 2;
   }
   Publisher(pieces);
   Subscriber(pieces);
   return 0;
}
