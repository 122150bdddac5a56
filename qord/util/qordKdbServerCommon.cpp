/*
 * Passes the instance flag question to the program's server application.
 */
#include "qord/util/qordKdbServerCommon.h"

#include "common/serverAppIf.h"

bool QordKdb_IsServerInstanceFlagSet() {
   return GetServerApp()->IsInstanceFlagSet();
}
