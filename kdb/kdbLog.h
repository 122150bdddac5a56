// The database layer's logger: the process default logger, fetched once by
// the first Kdb::Init or Kdb::DetectDbType and kept for the process. Until
// then the layer's lines go nowhere.
#pragma once

#include "fundix/main/logger.h"

namespace JexKdb {

// Null until the layer has fetched its logger.
Fundix::Service::Logger* KdbLogger();
// Fetches the default logger when the layer has none yet.
void FetchKdbLogger();

// True when the layer has a logger with level enabled.
inline bool KdbLogEnabled(uint32_t level) {
   Fundix::Service::Logger* logger = KdbLogger();
   return logger != nullptr && logger->IsEnabled(level);
}

}  // namespace JexKdb
