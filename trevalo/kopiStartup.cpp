#include "trevalo/kopiStartup.h"

#include <algorithm>

#include "lib/kopilib/kopi.h"

namespace Trevalo {

const char* const kKopiPutTimeoutKey = "kopi.putTimeoutMs";

bool InitKopi(int64_t putTimeoutMs) {
   // A negative value keeps the library's default, and so does a ping
   // count of 0; the two spare entries stay 0.
   int32_t timeouts[KOPI_TIMEOUT_COUNT];
   timeouts[KOPI_TIMEOUT_PUT] =
       putTimeoutMs > 0 ? static_cast<int32_t>(std::min<int64_t>(putTimeoutMs, INT32_MAX)) : -1;
   timeouts[KOPI_TIMEOUT_GET] = -1;
   timeouts[KOPI_TIMEOUT_RECV_POLL] = -1;
   timeouts[KOPI_TIMEOUT_SEND_POLL] = -1;
   timeouts[KOPI_TIMEOUT_SPARE_5] = 0;
   timeouts[KOPI_TIMEOUT_SPARE_6] = 0;
   timeouts[KOPI_TIMEOUT_PINGS] = 0;
   return Kopi_Init(3, nullptr, false, nullptr, timeouts);
}

}  // namespace Trevalo
