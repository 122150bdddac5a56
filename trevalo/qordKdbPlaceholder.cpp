#include "trevalo/qordKdbPlaceholder.h"

#include "common/serverAppIf.h"

// PLACEHOLDER(Database access: QordKdb_Init and QordKdb_InitFromRegistry):
// without the front end no database can be reached, so both fail; they ask
// the server application for its instance flag as the real ones do.
bool QordKdb_Init(int32_t, bool, bool, const std::string&, const std::string&, const std::string&,
                  const char*) {
   GetServerApp()->IsInstanceFlagSet();
   return false;
}

bool QordKdb_InitFromRegistry(int32_t, bool, bool, const char*) {
   GetServerApp()->IsInstanceFlagSet();
   return false;
}
