/*
 * Extends the object's text with the counter's name for display.
 */
#include "fundix/perfCounter/metadata.h"

namespace Fundix::PerfCounter {

std::string Metadata::ToString() const { return ObjectImpl::ToString() + " _name=" + _name; }

}  // namespace Fundix::PerfCounter
