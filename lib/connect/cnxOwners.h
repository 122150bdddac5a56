// The owner of an authd connection record: Cnx_FreeConnection closes its
// socket and any descriptor it still holds and frees it on every way out of
// the scope that holds it. Move-only, so a record has exactly one owner.
#pragma once

#include <memory>

#include "lib/connect/cnx.h"

struct FreeCnxConnection {
   void operator()(CnxConnection* connection) const { Cnx_FreeConnection(connection); }
};

using CnxConnectionOwner = std::unique_ptr<CnxConnection, FreeCnxConnection>;
