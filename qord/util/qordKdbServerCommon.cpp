#include "qord/util/qordKdbServerCommon.h"

bool QordKdb_IsServerInstanceFlagSet() {
   return false;
}
