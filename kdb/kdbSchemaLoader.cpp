/*
 * Gives the schema loader's destructor its default definition outside the class.
 */
#include "kdb/kdbSchemaLoader.h"

namespace JexKdb {

KdbSchemaLoader::~KdbSchemaLoader() = default;

}  // namespace JexKdb
