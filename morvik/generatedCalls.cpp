/*
 * Backs the generated stubs and dispatchers with checks that turn a short argument list, a missing
 * result or an unexpected one into an exception.
 */
#include "morvik/generatedCalls.h"

#include "idlex/core/types.h"

namespace Morvik {

const Fundix::Ref<Any>& ArgumentEntry(const ArgumentList& args, size_t index) {
   // An index equal to the size is refused too: a list of 2 has entries 0 and 1.
   if (index >= args.size()) {
      throw Fundix::NotInitializedException(
         "argument " + std::to_string(index),
         "missing from a list of " + std::to_string(args.size()));
   }
   return args[index];
}

namespace {

// Accepts null so that an error can be reported without a method at hand.
std::string NameOf(const ManagedMethod* method) {
   return method != nullptr ? method->GetFullName() : std::string("a method");
}

}  // namespace

void ThrowMissingResult(const ManagedMethod* method) {
   throw Fundix::NotInitializedException("result of " + NameOf(method), "is missing");
}

void CheckNoResult(const Fundix::Ref<Any>& answer, const ManagedMethod* method) {
   if (!answer.IsNull()) {
      Fundix::Ref<Fault::SystemError> fault = new Fault::SystemError();
      fault->SetReason("a result for " + NameOf(method) + ", which declares none");
      throw Fault::SystemError::Exception(fault.Get());
   }
}

}  // namespace Morvik
