// PLACEHOLDER(Managed-object type system: Morvik::FinalizeTypes) stands for
// the one-time resolution of the registered API types of the type registry,
// which is not built yet. No types are registered until then, so there is
// nothing to resolve.
#pragma once

namespace Morvik {

void FinalizeTypes();

}  // namespace Morvik
