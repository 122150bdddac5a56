/*
 * Sends the same bytes to two writers, the first one first, and holds a reference to both.
 */
#include "fundix/main/doubleWriterImpl.h"

namespace Fundix {

DoubleWriterImpl::DoubleWriterImpl(Writer* first, Writer* second) : _first(first), _second(second) {
   FUNDIX_ASSERT(first != __null);
   FUNDIX_ASSERT(second != __null);
}

void DoubleWriterImpl::Write(const char* data, int32_t length) {
   try {
      _first->Write(data, length);
   } catch (...) {
      try {
         _second->Write(data, length);
      } catch (...) {
         // The first writer's failure is the one reported.
      }
      // The inner handler has ended by now, so this rethrows the first writer's exception and not
      // one from the second.
      throw;
   }
   _second->Write(data, length);
}

void DoubleWriterImpl::Close() {
   _first->Close();
   _second->Close();
}

void CreateDoubleWriter(Writer* first, Writer* second, Ref<Writer>& out) {
   out = new DoubleWriterImpl(first, second);
}

}  // namespace Fundix
