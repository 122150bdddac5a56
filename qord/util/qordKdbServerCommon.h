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

// PLACEHOLDER(Check tool: server application) stands for
// GetServerApp()->IsInstanceFlagSet(), which the tool's server application
// always answers with false.
bool QordKdb_IsServerInstanceFlagSet();
