// PLACEHOLDER(Database access: QordKdb_Init and QordKdb_InitFromRegistry)
// stands for the server's database front end, which is not built yet.
#pragma once

#include <cstdint>
#include <string>

// Connects instance instanceId with the data source, user and munged
// password (user and password may be empty).
bool QordKdb_Init(int32_t instanceId, bool createRepository, bool dropAll, const std::string& dsn,
                  const std::string& user, const std::string& password, const char* schemaName);
// Connects with the server's own database settings.
bool QordKdb_InitFromRegistry(int32_t instanceId, bool createRepository, bool dropAll,
                              const char* schemaName);
