#include "fundix/main/uuidGenerate.h"

#include <cstdlib>
#include <cstring>

#include "fundix/main/assert.h"
#include "fundix/system/panic.h"
#include "lib/misc/sha1.h"
#include "lib/uuid/uuid.h"

namespace Fundix {

namespace {

// The canonical form of a spaced UUID text (new, from the procedural
// library), converted in place and freed.
std::string Canonical(char* spaced) {
   char* canonical = UUID_ToCanonicalText(spaced, spaced, strlen(spaced) + 1);
   if (canonical == nullptr) {
      free(spaced);
      Panic("Unexpected failure to generate uuid");
   }
   std::string out(canonical);
   free(spaced);
   return out;
}

}  // namespace

std::string GenerateUuid() {
   return Canonical(UUID_CreateRandom());
}

std::string GenerateUuidFromData(const void* data, int32_t len) {
   FUNDIX_ASSERT(data != nullptr);
   FUNDIX_ASSERT(len >= 0);
   SHA1Context context;
   SHA1Init(&context);
   SHA1Update(&context, data, static_cast<size_t>(len));
   uint8_t digest[SHA1_HASH_LEN];
   SHA1Final(digest, &context);
   return Canonical(UUID_ToText(digest));
}

}  // namespace Fundix
