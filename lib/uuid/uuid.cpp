#include "lib/uuid/uuid.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>

#include "lib/log/panic.h"
#include "lib/misc/hostinfo.h"
#include "lib/misc/random.h"
#include "lib/misc/sha1.h"
#include "lib/misc/util.h"
#include "lib/string/str.h"
#include "lib/uuid/uuidInternal.h"

namespace {

// A hash turned into UUID bytes: byte 0 becomes 'R'.
void Stamp(uint8_t hash[SHA1_HASH_LEN]) {
   hash[0] = 'R';
}

}  // namespace

char* UUID_ToText(const uint8_t b[UUID_BYTES]) {
   return Str_SafeAsprintf(nullptr,
                           "%02x %02x %02x %02x %02x %02x %02x %02x-"
                           "%02x %02x %02x %02x %02x %02x %02x %02x",
                           b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
                           b[11], b[12], b[13], b[14], b[15]);
}

bool UUID_ParseText(uint8_t bytes[UUID_BYTES], const char* text) {
   unsigned int v[UUID_BYTES];
   if (sscanf(text, "%x %x %x %x %x %x %x %x-%x %x %x %x %x %x %x %x", &v[0], &v[1], &v[2],
              &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10], &v[11], &v[12], &v[13],
              &v[14], &v[15]) != UUID_BYTES) {
      return false;
   }
   for (int i = 0; i < UUID_BYTES; i++) {
      if (v[i] > 0xff) {
         return false;
      }
      bytes[i] = (uint8_t)v[i];
   }
   return true;
}

char* UUID_ToCanonicalText(const char* text, char* buffer, size_t size) {
   uint8_t b[UUID_BYTES];
   if (!UUID_ParseText(b, text)) {
      return nullptr;
   }
   int n = Str_Snprintf(buffer, size,
                        "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                        b[12], b[13], b[14], b[15]);
   return n < 0 ? nullptr : buffer;
}

char* UUID_GetHostUUID(void) {
   uint32_t hostNameHash;
   uint64_t hardwareId;
   Hostinfo_MachineID(&hostNameHash, &hardwareId);
   uint8_t bytes[8];
   size_t length;
   if (hardwareId != 0) {
      for (int i = 0; i < 8; i++) {
         bytes[i] = (uint8_t)(hardwareId >> (8 * i));
      }
      length = 8;
   } else {
      for (int i = 0; i < 4; i++) {
         bytes[i] = (uint8_t)(hostNameHash >> (8 * i));
      }
      length = 4;
   }
   SHA1Context context;
   SHA1Init(&context);
   SHA1Update(&context, bytes, length);
   uint8_t hash[SHA1_HASH_LEN];
   SHA1Final(hash, &context);
   Stamp(hash);
   return UUID_ToText(hash);
}

char* UUID_GetRealHostUUID(void) {
   return UTIL_SAFE_STRDUP(UUIDGetSMBIOSUUID());
}

void CreateRandomUnstylizedString(uint8_t* buffer, int length) {
   if (length < SHA1_HASH_LEN) {
      Panic("%s: incorrect length %d\n", "CreateRandomUnstylizedString", length);
   }
   const char* hostUUID = UUIDGetSMBIOSUUID();
   uint8_t random[16];
   if (!Random_Crypto(sizeof random, random)) {
      Panic("%s: Random_Crypto failure!\n", "CreateRandomUnstylizedString");
   }
   struct timeval now;
   gettimeofday(&now, nullptr);
   uint64_t micros = (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_usec;
   uint8_t time[8];
   for (int i = 0; i < 8; i++) {
      time[i] = (uint8_t)(micros >> (8 * i));
   }
   SHA1Context context;
   SHA1Init(&context);
   SHA1Update(&context, hostUUID, strlen(hostUUID));
   SHA1Update(&context, time, sizeof time);
   SHA1Update(&context, random, sizeof random);
   SHA1Final(buffer, &context);
}

char* UUID_CreateRandom(void) {
   uint8_t hash[SHA1_HASH_LEN];
   CreateRandomUnstylizedString(hash, sizeof hash);
   Stamp(hash);
   return UUID_ToText(hash);
}
