// Fuzzes a Kopi get: Kopi_GetFile over a transport in memory whose peer
// sends the fuzzer's bytes (the reply message, error texts, data blocks).
// The first byte picks the file type (plain or text) and whether the grain
// text is expected; the local file goes to a scratch folder and is gone
// after each run.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/kopilib/kopiTesting.h"
#include "lib/log/log.h"

namespace {

void Discard(int, const char*) {}

std::string g_localPath;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
   Log_SetOutputFunction(Discard);
   // Debug lines too: their formatting reads what the peer sent.
   const int32_t timeouts[7] = {-1, -1, -1, -1, 0, 0, 0};
   Kopi_Init(4, nullptr, false, nullptr, timeouts);
   char folder[] = "/tmp/kopiReceive_fuzz.XXXXXX";
   if (mkdtemp(folder) == nullptr) {
      abort();
   }
   g_localPath = std::string(folder) + "/received";
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   if (size < 1) {
      return 0;
   }
   uint32_t fileType = data[0] & 1;
   uint32_t flags = KOPI_FLAG_OVERWRITE | ((data[0] & 2) != 0 ? KOPI_FLAG_GRAIN : 0) |
                    ((data[0] & 4) != 0 ? KOPI_FLAG_TEXT_WINDOWS : 0);
   KopiTesting::MemoryNet net;
   net.input.assign(reinterpret_cast<const char*>(data + 1), size - 1);
   KopiSession* session = KopiTesting::MemorySession(&net);
   int32_t result = Kopi_GetFile(session, "/tmp/fuzzed", g_localPath.c_str(), fileType, flags,
                                 nullptr, nullptr, nullptr, nullptr);
   bool exists = access(g_localPath.c_str(), F_OK) == 0;
   // A get that failed leaves no file; one that succeeded leaves one.
   if (exists != (result == KOPI_SUCCESS) || gKopiStreamMemoryInUse.load() != 0) {
      __builtin_trap();
   }
   unlink(g_localPath.c_str());
   Kopi_FreeSession(session);
   return 0;
}
