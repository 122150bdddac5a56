#include "common/qorUtilData.h"

#include "common/qorConfig.h"
#include "common/qorUtilInternal.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "fundix/system/lockStripe.h"
#include "lib/log/panic.h"
#include "morvik/dataType.h"
#include "morvik/link.h"
#include "morvik/managedType.h"
#include "public/fundix/scopeGuard.h"
#include "public/morvik/managedObject.h"

namespace {

using Fundix::Ref;
using Fundix::Service::Level::Error;
using Fundix::Service::Level::Trivia;
using Morvik::Any;
using QorUtilInternal::Logger;

// Kinds whose values are objects that may hold references.
bool MayHoldReferences(int32_t kind) {
   return kind == Morvik::KIND_ANY || kind == Morvik::KIND_DATAOBJECT ||
          kind == Morvik::KIND_FAULT || kind == Morvik::KIND_MANAGEDOBJECT ||
          kind == Morvik::KIND_ARRAY;
}

}  // namespace

void CopyDoPropertyValues(Morvik::DataObject* source, Morvik::DataObject* destination,
                          const std::vector<std::string>& propNames) {
   if (source == nullptr || destination == nullptr) {
      Fundix::Service::LogText(Logger(), Error,
                               "[CopyDoPropertyValues] An input parameter was null");
      return;
   }
   Morvik::DataObjectType* sourceType = source->GetDataType();
   Morvik::DataObjectType* destinationType = destination->GetDataType();
   if (propNames.empty()) {
      Fundix::Service::LogText(Logger(), Error, "[CopyDoPropertyValues] propNames is empty");
      return;
   }
   for (const std::string& name : propNames) {
      Morvik::DataProperty* from = sourceType->GetProperty(name);
      if (from == nullptr) {
         Fundix::Service::Log2(Logger(), Error,
                               "[CopyDoPropertyValues] Failed to find property %1 in source %2",
                               name, sourceType->GetName());
         continue;
      }
      Morvik::DataProperty* to = destinationType->GetProperty(name);
      if (to == nullptr) {
         Fundix::Service::Log2(
             Logger(), Error, "[CopyDoPropertyValues] Failed to find property %1 in destination %2",
             name, destinationType->GetName());
         continue;
      }
      try {
         Ref<Any> value;
         from->GetValue(source, value);
         to->SetValue(destination, value.Get());
      } catch (const Fundix::TypeMismatchException& e) {
         Fundix::Service::Log4(
             Logger(), Error, "[CopyDoPropertyValues] Failed to copy %1 from %2 to %3: %4", name,
             sourceType->GetName(), destinationType->GetName(), std::string(e.what()));
         continue;
      }
      Fundix::Service::Log3(Logger(), Trivia, "[CopyDoPropertyValues] Copied %1 from %2 to %3",
                            name, sourceType->GetName(), destinationType->GetName());
   }
}

void QorUtil_RemapMoRefIds(Morvik::ManagedObjectType* type, const QorUtilMoRefMapper& mapper,
                           Ref<Any>& value) {
   if (value.IsNull()) {
      return;
   }
   if (auto* array = dynamic_cast<Morvik::DataArrayBase*>(value.Get())) {
      for (int32_t i = 0; i < array->GetLength(); i++) {
         Ref<Any> element = array->GetAt(i);
         QorUtil_RemapMoRefIds(type, mapper, element);
         array->SetAt(i, element.Get());
      }
   } else if (auto* reference = dynamic_cast<Morvik::MoRef*>(value.Get())) {
      if (reference->GetMoType() == type) {
         value = new Morvik::MoRef(type, mapper(reference));
      }
   } else if (auto* object = dynamic_cast<Morvik::DataObject*>(value.Get())) {
      // Properties of the primitive kinds hold no references; the others
      // are written back only when the walk replaced them.
      for (const Ref<Morvik::DataProperty>& property : object->GetDataType()->GetPropertyList()) {
         if (!MayHoldReferences(property->GetType()->GetKind())) {
            continue;
         }
         Ref<Any> held;
         property->GetObject(object, held);
         Ref<Any> mapped = held;
         QorUtil_RemapMoRefIds(type, mapper, mapped);
         if (mapped.Get() != held.Get()) {
            property->SetObject(object, mapped.Get());
         }
      }
   }
}

Any* QorUtil_FindKeyAnyValue(Morvik::DataArray<Morvik::KeyAnyValue>* array,
                             const std::string& key) {
   if (array == nullptr) {
      return nullptr;
   }
   for (int32_t i = 0; i < array->GetLength(); i++) {
      Morvik::KeyAnyValue* entry = array->GetAt(i);
      if (entry != nullptr && entry->GetKey() == key) {
         return entry->GetValue();
      }
   }
   return nullptr;
}

void QorUtil_MakeLocalizableMessage(const std::string& key, Ref<Morvik::LocalizableMessage>& out) {
   Ref<Morvik::LocalizableMessage> message = new Morvik::LocalizableMessage();
   message->SetKey(key);
   out = message;
}

void QorUtil_MakeLocalizableMessageArgs(const std::string& key, const QorUtilMessageArgs& args,
                                        Ref<Morvik::LocalizableMessage>& out) {
   Ref<Morvik::LocalizableMessage> message;
   QorUtil_MakeLocalizableMessage(key, message);
   Ref<Morvik::DataArray<Morvik::KeyAnyValue>> array = new Morvik::DataArray<Morvik::KeyAnyValue>();
   for (const auto& [name, value] : args) {
      Ref<Morvik::KeyAnyValue> entry = new Morvik::KeyAnyValue(name, value.Get());
      array->Append(entry.Get());
   }
   message->SetArg(array.Get());
   out = message;
}

void QorUtil_MakeLocalizableMessage1(const std::string& argName, Any* argValue,
                                     const std::string& key, Ref<Morvik::LocalizableMessage>& out) {
   QorUtil_MakeLocalizableMessageArgs(key, {{argName, argValue}}, out);
}

void QorUtil_AddFaultMessage(Morvik::MethodFault* fault, const std::string& key,
                             const QorUtilMessageArgs* args) {
   Ref<Morvik::LocalizableMessage> message;
   if (args != nullptr) {
      QorUtil_MakeLocalizableMessageArgs(key, *args, message);
   } else {
      QorUtil_MakeLocalizableMessage(key, message);
   }
   // The first read publishes the array by compare-and-swap; arrays have no
   // lock of their own, so appends from several threads take the array's
   // stripe.
   Morvik::DataArray<Morvik::LocalizableMessage>* messages = fault->GetFaultMessage();
   unsigned stripe = Fundix::System::LockStripe::Lock(messages);
   Fundix::ScopeGuard unlock([stripe] { Fundix::System::LockStripe::Unlock(stripe); });
   messages->Append(message.Get());
}

void QorUtil_ThrowSystemError(const std::string& prefix, const std::string& reason) {
   std::string text = prefix;
   if (!text.empty()) {
      text += " ";
   }
   text += reason;
   Fundix::Service::LogText(Logger(), Error, text.c_str());
   throw Morvik::Fault::SystemError::Exception(reason);
}

bool RecordPropertyChanges(Morvik::ManagedObject* object, const QorRecordedChanges& changes) {
   const struct {
      const std::deque<std::string>& paths;
      int32_t changeOp;
      const char* operation;
   } queues[] = {
       {changes.added, 0, "Add"},
       {changes.removed, 1, "Remove"},
       {changes.assigned, 2, "Assign"},
   };
   bool any = false;
   for (const auto& queue : queues) {
      for (const std::string& path : queue.paths) {
         any = true;
         try {
            object->RecordPropertyChange(queue.changeOp, path);
         } catch (const Morvik::Core::InvalidProperty::Exception&) {
            RecordPropertyChangeFailed(object, path, queue.operation);
         }
      }
   }
   return any;
}

void RecordPropertyChangeFailed(Morvik::ManagedObject* object, const std::string& path,
                                const std::string& operation) {
   Morvik::MoRef* reference = object->GetMoRef();
   Fundix::Service::Log3(
       Logger(), Error,
       "[RecordPropertyChange] RecordOp %1 with path %2 on object %3 caught InvalidProperty "
       "exception",
       operation, path, reference != nullptr ? reference->GetMoId() : std::string());
   if (QorConfig_GetBool(false, "qord.failOnRecordOpError")) {
      Panic("%s", "Property collector error occurred. Shutting down PLEN.");
   }
}

void QorUtil_VerifyLinks(Morvik::DataObject* object) {
   Ref<Fundix::Service::Config> config = Fundix::Service::GetApp()->GetConfig();
   Ref<Fundix::Service::Config::View> root;
   config->GetRootView(root);
   bool verify = false;
   root->Get("qord/verifyLinks", verify);
   if (verify) {
      Morvik::PanicLinkErrorHandler handler;
      Morvik::ResolveLinks(object, &handler);
   }
}
