#include "fundix/main/session.h"

namespace Fundix {

// PLACEHOLDER(HTTP client: session pool) stands for Fundix::CreateSessionPool
// of the HTTP layer, which makes a SessionPoolImpl (sessions by id, expiry
// and tickets). Until it lands there is no session pool: out stays empty and
// the application's session-pool getter answers "not initialized".
void CreateSessionPool(Ref<SessionPool>& out) { out = nullptr; }

}  // namespace Fundix
