// Typed access to the process configuration by dotted keys ("trace.mutex.
// profileAll"). Each call goes to the application's configuration through
// its root view; without an application the runtime's NotInitializedException
// passes through. Reads take the default first: an absent key gives the
// default, and a value that does not parse gives the default with a warning
// on the module logger "commonqorCommon".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "idlex/jex/types.h"

// Every "." outside square brackets becomes "/": "a.b[c.d].e" is the path
// "a/b[c.d]/e". An unmatched "[" protects the rest of the key.
std::string QorConfig_NormalizeKey(const char* key);

bool QorConfig_GetBool(bool defaultValue, const char* key);
int64_t QorConfig_GetInt(int64_t defaultValue, const char* key);
double QorConfig_GetDouble(double defaultValue, const char* key);
// Texts are taken as stored; nothing is caught.
std::string QorConfig_GetString(const std::string& defaultValue, const char* key);

// Writes go to the root view and then save the whole configuration to its
// file; failures (NotSupportedException "Not Supported" for a configuration
// without a file) reach the caller, and the value stays set in memory.
void QorConfig_SetBool(bool value, const char* key);
void QorConfig_SetInt(int32_t value, const char* key);
void QorConfig_SetString(const std::string& value, const char* key);

// The key's children as "name" or "name[id]", in document order; the list
// is cleared first. True when it is not empty.
bool QorConfig_GetChildKeys(const char* key, std::vector<std::string>& out);
bool QorConfig_GetChildKeysNamed(const char* key, const char* name, std::vector<std::string>& out);
// True when the key holds a value or has a child.
bool QorConfig_KeyExists(const char* key);

// The (key, text) pairs that option values are made of. A key ending in "."
// names a subtree ("." the whole tree): its leaves are appended depth first,
// the last child of each element first; other keys give one entry. Each
// entry's key is prefix + the dotted key; a key that does not exist adds
// nothing.
using QorConfigOptionEntry = std::pair<std::string, std::string>;
void QorConfig_CollectOptionEntries(const char* key, const std::string& prefix,
                                    std::vector<QorConfigOptionEntry>& out);

// Appends the entries of QorConfig_CollectOptionEntries to values as option
// values: each a new Jex::Option::OptionValue whose key is the entry's key
// and whose value is its text as a string primitive; values holds the one
// reference to each.
void QorConfig_GetOptionValues(const char* key, const std::string& prefix,
                               Morvik::DataArray<Jex::Option::OptionValue>& values);
