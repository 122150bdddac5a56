#include "common/qorRandomPassword.h"

#include <cstdint>
#include <vector>

#include "common/qorConfig.h"
#include "common/qorError.h"
#include "lib/misc/random.h"
#include "lib/misc/wipe.h"

namespace {

struct CharacterClass {
   const char* characters;
   size_t count;
};

const CharacterClass kClasses[4] = {
    {"-./:=@[\\]^_{}~", 14},
    {"0123456789", 10},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", 26},
    {"abcdefghijklmnopqrstuvwxyz", 26},
};

}  // namespace

std::string QorUtil_CreateRandomPassword() {
   int64_t length = QorConfig_GetInt(32, "qord.hostPasswordLength");
   if (length < 8) {
      length = 8;
   } else if (length > 32) {
      length = 32;
   }
   const size_t n = static_cast<size_t>(length);
   uint8_t random[32 + 4];
   if (!Random_Crypto(n + 4, random)) {
      throw QordError(-1, "Failed to create random password", "");
   }
   char password[32];
   for (size_t i = 0; i < n; ++i) {
      const CharacterClass& cls = kClasses[random[i] % 4];
      password[i] = cls.characters[(random[i] / 4) % cls.count];
   }
   // One position per class, each congruent to its class index modulo 4, so
   // the four never collide and every class is present.
   for (size_t i = 0; i < 4; ++i) {
      uint8_t extra = random[n + i];
      size_t position = i + 4 * ((extra % 16) % (n / 4));
      password[position] = kClasses[i].characters[(extra / 16) % kClasses[i].count];
   }
   std::string result(password, n);
   Wipe_Bytes(random, sizeof random);
   Wipe_Bytes(password, sizeof password);
   return result;
}
