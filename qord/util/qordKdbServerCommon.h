// What the database front end uses of the server common library and of the
// server application, gathered in one place.
#pragma once

#include <cstdint>
#include <string>

#include "common/qorConfig.h"
#include "common/qorMutex.h"
#include "common/qordLog.h"
#include "common/qordLogEvent.h"
#include "common/qordOsLayer.h"
#include "fundix/main/logger.h"

// The front end's module logger, "utilqordKdb" (the default logger until
// the module loggers are made).
inline Fundix::Service::Logger* QordKdb_GetLogger() {
   return QordLog_Logger(QordLogModule::utilqordKdb);
}

// Whether the program runs as an instance of the server daemon: asked of the
// program's server application (GetServerApp, common/serverAppIf.h), which
// every program that links the front end defines.
bool QordKdb_IsServerInstanceFlagSet();
