/*
 * Checks that every link in an object graph, a string holding a key, names a linkable object of a
 * fitting type. One walk over the graph with a serialization visitor collects the linkables by key
 * and the links in a list; ResolveLinks then looks up each link. Findings go to a
 * LinkErrorHandler. The panic handler logs the graph and the finding and then reaches
 * FUNDIX_NOT_REACHED, while a handler that returns lets the check carry on with the next item.
 */
#include "morvik/link.h"

#include "fundix/main/assert.h"
#include "fundix/main/logger.h"
#include "fundix/main/narrow.h"
#include "morvik/dataType.h"
#include "morvik/stringSerialize.h"
#include "morvik/type.h"
#include "public/morvik/dataObject.h"

namespace Morvik {

namespace {

using Fundix::FormatValue;
namespace Level = Fundix::Service::Level;

// The scope line every panic report starts with: the whole graph, masked.
void LogScope(const Any* root) {
   Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
   // Asking for the level first avoids dumping the whole graph when the report would not be
   // logged.
   if (logger->IsEnabled(Level::Panic)) {
      Fundix::Service::Log1(logger, Level::Panic, "Link resolution scope:\n%1", DumpArg(root));
   }
}

Fundix::Service::Logger* PanicLogger() { return Fundix::Service::GetDefaultLogger(); }

const std::string& TypeNameOf(const DataObject* object) { return object->GetType()->GetName(); }

}  // namespace

// --- The panic handler ---------------------------------------------------

void PanicLinkErrorHandler::UnsetKey(const Any* root, const DataField* field,
                                     const DataObject* linkable) {
   LogScope(root);
   Fundix::Service::Log3(PanicLogger(), Level::Panic,
                         "Unset key in linkable %1 referenced by field %2 (wsdl name %3)",
                         TypeNameOf(linkable), field->GetName(), field->GetWsdlName());
   FUNDIX_NOT_REACHED();
}

void PanicLinkErrorHandler::EmptyKey(const Any* root, const DataField* field,
                                     const DataObject* linkable) {
   LogScope(root);
   Fundix::Service::Log3(PanicLogger(), Level::Panic,
                         "Empty key in linkable %1 referenced by field %2 (wsdl name %3)",
                         TypeNameOf(linkable), field->GetName(), field->GetWsdlName());
   FUNDIX_NOT_REACHED();
}

// The report names the later linkable, the one that could not be added; the object already holding
// the key is not logged.
void PanicLinkErrorHandler::DuplicateKey(const Any* root, const std::string& key,
                                         const DataField* field, const DataObject* linkable,
                                         const DataObject* /*existing*/) {
   LogScope(root);
   Fundix::Service::Log4(PanicLogger(), Level::Panic,
                         "Duplicate key '%1' in linkable %2 referenced by field %3 (wsdl name %4)",
                         key, TypeNameOf(linkable), field->GetName(), field->GetWsdlName());
   FUNDIX_NOT_REACHED();
}

void PanicLinkErrorHandler::EmptyLink(const Any* root, const DataField* field,
                                      int32_t arrayIndex) {
   LogScope(root);
   Fundix::Service::Logger* logger = PanicLogger();
   // Both the field and the index are optional: a null field means there is none to name, and -1
   // means the link is not an array element. With a field and index 2 the report shows the field
   // name followed by [2].
   if (field == nullptr) {
      if (arrayIndex == -1) {
         Fundix::Service::LogText(logger, Level::Panic, "Empty link");
      } else {
         Fundix::Service::Log1(logger, Level::Panic, "Empty link at %1", arrayIndex);
      }
   } else if (arrayIndex == -1) {
      Fundix::Service::Log3(logger, Level::Panic,
                            "Empty link in field %1 (wsdl name %2, data type %3)",
                            field->GetName(), field->GetWsdlName(),
                            field->GetLinkType()->GetName());
   } else {
      Fundix::Service::Log4(logger, Level::Panic,
                            "Empty link in field %1[%2] (wsdl name %3, data type %4)",
                            field->GetName(), arrayIndex, field->GetWsdlName(),
                            field->GetLinkType()->GetName());
   }
   FUNDIX_NOT_REACHED();
}

void PanicLinkErrorHandler::UnresolvedLink(const Any* root, const std::string& key,
                                           int32_t arrayIndex) {
   LogScope(root);
   if (arrayIndex == -1) {
      Fundix::Service::Log1(PanicLogger(), Level::Panic, "Unable to resolve link '%1'", key);
   } else {
      Fundix::Service::Log2(PanicLogger(), Level::Panic,
                            "Unable to resolve link '%1' at array index %2", key, arrayIndex);
   }
   FUNDIX_NOT_REACHED();
}

// ResolveLinks passes the element type as expected when the link type is an array, so the report
// names the type of a single target.
void PanicLinkErrorHandler::TypeMismatch(const Any* root, const Type* expected,
                                         const DataObject* linkable, int32_t /*arrayIndex*/) {
   LogScope(root);
   // The linkable is dumped separately because the scope shows the whole graph without pointing
   // out which object was found.
   Fundix::Service::Log1(PanicLogger(), Level::Panic, "Linkable:\n%1", DumpArg(linkable));
   Fundix::Service::Log2(PanicLogger(), Level::Panic,
                         "Type mis-match when resolving link. Expected %1 found %2",
                         expected->GetName(), TypeNameOf(linkable));
   FUNDIX_NOT_REACHED();
}

// --- The visitors --------------------------------------------------------

FindLinkablesVisitor::FindLinkablesVisitor(Any* root, LinkErrorHandler* handler,
                                           LinkableMap* linkables)
   : _root(root), _handler(handler), _linkables(linkables) {}

Version* FindLinkablesVisitor::BeginSerialize(const Field* /*field*/, Any* /*value*/) {
   return nullptr;
}

void FindLinkablesVisitor::BeginDataObject(const Field* field, DataObject* object) {
   // Only an object held by a field marked linkable counts as a target. The root or any other
   // object without a data field is passed over.
   if (field == nullptr || field->_field == nullptr || !field->_field->IsLinkable()) {
      return;
   }
   DataObject* linkable = Narrow<DataObject>(static_cast<Any*>(object));
   // The key is found by property name, so each type used in a linkable field must have a property
   // called "key".
   DataProperty* property = linkable->GetDataType()->GetProperty("key");
   FUNDIX_ASSERT(property != __null);
   // Unset is tested before the value is read, which keeps a key that was never given apart from
   // one given as an empty string. Neither kind enters the map.
   if (!property->IsSet(linkable)) {
      _handler->UnsetKey(_root.Get(), field->_field, linkable);
      return;
   }
   std::string key = property->GetString(linkable);
   if (key.empty()) {
      _handler->EmptyKey(_root.Get(), field->_field, linkable);
      return;
   }
   // try_emplace leaves an existing entry alone, so after a duplicate the first object keeps the
   // key and later lookups find that one. The returned place gives the handler the object already
   // there.
   auto [place, added] = _linkables->try_emplace(key, linkable);
   if (!added) {
      _handler->DuplicateKey(_root.Get(), key, field->_field, linkable, place->second.Get());
   }
}

FindLinksAndLinkablesVisitor::FindLinksAndLinkablesVisitor(Any* root, LinkErrorHandler* handler,
                                                           LinkableMap* linkables,
                                                           std::vector<PendingLink>* links)
   : FindLinkablesVisitor(root, handler, linkables), _links(links) {}

// Strings outside link fields are ignored. Linkables are collected by the inherited
// BeginDataObject, so a single walk fills both the map and the list.
void FindLinksAndLinkablesVisitor::SerializeString(const Field* field, const std::string& value) {
   if (field == nullptr || field->_field == nullptr || !field->_field->IsLink()) {
      return;
   }
   if (value.empty()) {
      int32_t position;
      // The kind of the field decides whether an array index applies: a plain string reports -1,
      // an array field the index of the element being visited. A link field of another kind is a
      // programming error.
      switch (field->_field->GetType()->GetKind()) {
         case KIND_STRING:
            position = -1;
            break;
         case KIND_ARRAY:
            position = field->_arrayIndex;
            break;
         default:
            FUNDIX_NOT_REACHED();
      }
      _handler->EmptyLink(_root.Get(), field->_field, position);
   }
   // The link is only queued here, since the object it names may come later in the walk.
   _links->push_back(PendingLink{value, field->_field});
}

// --- The check -----------------------------------------------------------

void ResolveLinks(Any* root, LinkErrorHandler* handler) {
   // The visitor fills these two through pointers, so they are declared outside the block that
   // holds it.
   LinkableMap linkables;
   std::vector<PendingLink> links;
   {
      Fundix::Ref<FindLinksAndLinkablesVisitor> visitor =
         new FindLinksAndLinkablesVisitor(root, handler, &linkables, &links);
      // The walk has to finish before the first lookup: a link visited ahead of its linkable would
      // otherwise look unresolved.
      SerializeWithVisitor(root, visitor.Get(), 0);
   }
   for (const PendingLink& link : links) {
      auto found = linkables.find(link.key);
      if (found == linkables.end()) {
         // The -1 says that no array index is given, as a pending link records only its key and
         // field. With no object found there is no type to compare, so the loop moves on.
         handler->UnresolvedLink(root, link.key, -1);
         continue;
      }
      Type* target = link.field->GetLinkType();
      // Each string of an array link names one object, so that object is compared with the element
      // type and not with the array type.
      if (target->GetKind() == KIND_ARRAY) {
         target = Narrow<ArrayType>(target)->GetElementType();
      }
      // Fault types are data-object types too.
      if (target->GetKind() != KIND_DATAOBJECT && target->GetKind() != KIND_FAULT) {
         // For other kinds of target there is no data object type to compare with, and finding the
         // key is enough.
         continue;
      }
      DataObject* linkable = found->second.Get();
      // IsA rather than equality, so that an object of a type derived from the target is accepted.
      if (!linkable->GetDataType()->IsA(Narrow<DataObjectType>(target))) {
         handler->TypeMismatch(root, target, linkable, -1);
      }
   }
}

}  // namespace Morvik
