// The owner of a Kopi session: Kopi_FreeSession ends it with the peer and
// closes it on every way out of the scope that holds it. Move-only, so a
// session has exactly one owner; functions that only use a session take
// the plain pointer (get()).
#pragma once

#include <memory>

#include "lib/kopilib/kopi.h"

struct FreeKopiSession {
   void operator()(KopiSession* session) const { Kopi_FreeSession(session); }
};

using KopiSessionOwner = std::unique_ptr<KopiSession, FreeKopiSession>;
