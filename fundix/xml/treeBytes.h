// What the parts of a parsed tree cost on the heap, as the parser counts
// them against a document's bound of memory: the cost model every memory
// budget shares (fundix/main/heapBytes.h).
#pragma once

#include "fundix/main/heapBytes.h"

namespace Fundix::Xml::TreeBytes {

using HeapBytes::HeapBlock;
using HeapBytes::MapEntry;
using HeapBytes::StringHeap;

}  // namespace Fundix::Xml::TreeBytes
