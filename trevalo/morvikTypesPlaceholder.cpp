#include "trevalo/morvikTypesPlaceholder.h"

namespace Morvik {

// PLACEHOLDER(Managed-object type system: Morvik::FinalizeTypes): no
// registered types to resolve yet.
void FinalizeTypes() {}

}  // namespace Morvik
