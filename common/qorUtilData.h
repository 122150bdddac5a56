// Data-object utilities of the server's utility unit: copying named
// properties between data objects, replacing the identifiers of
// managed-object references inside a value, looking a key up in a key-value
// array, localizable messages and the fault messages made of them, throwing
// a system-error fault, and the optional check of data-object links. Lines
// go to the log module "commonqorUtil".
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "idlex/core/types.h"

namespace Morvik {
class ManagedObject;
class ManagedObjectType;
}  // namespace Morvik

// (argument name, value) pairs of a localizable message.
using QorUtilMessageArgs = std::vector<std::pair<std::string, Fundix::Ref<Morvik::Any>>>;

// Copies each named property from source to destination (the value object
// is shared, an unset value is written as unset). Null objects, an empty
// name list, a name missing from either type and a type mismatch are logged
// at error and skipped; other exceptions of the property operations pass.
void CopyDoPropertyValues(Morvik::DataObject* source, Morvik::DataObject* destination,
                          const std::vector<std::string>& propNames);

// Maps a reference to its new identifier.
using QorUtilMoRefMapper = std::function<std::string(Morvik::MoRef*)>;
// Replaces every reference of the given managed type inside value (itself,
// the elements of arrays, the properties of data objects, at any depth) by
// a reference of that type with the mapped identifier and no server
// identity. Other values stay. An empty mapper throws
// std::bad_function_call when it is first needed.
void QorUtil_RemapMoRefIds(Morvik::ManagedObjectType* type, const QorUtilMoRefMapper& mapper,
                           Fundix::Ref<Morvik::Any>& value);

// The value of the first entry whose key is key (no reference added), or
// null; a null array gives null.
Morvik::Any* QorUtil_FindKeyAnyValue(Morvik::DataArray<Morvik::KeyAnyValue>* array,
                                     const std::string& key);

// New messages with the key; the previous object in out is released. The
// arguments become a new array of key-value entries, in order.
void QorUtil_MakeLocalizableMessage(const std::string& key,
                                    Fundix::Ref<Morvik::LocalizableMessage>& out);
void QorUtil_MakeLocalizableMessageArgs(const std::string& key, const QorUtilMessageArgs& args,
                                        Fundix::Ref<Morvik::LocalizableMessage>& out);
void QorUtil_MakeLocalizableMessage1(const std::string& argName, Morvik::Any* argValue,
                                     const std::string& key,
                                     Fundix::Ref<Morvik::LocalizableMessage>& out);
// Appends a message with the key (and the arguments, when given) to the
// fault's messages. Threads may add to one fault at once: the message array
// is published once by compare-and-swap and each append is serialised.
void QorUtil_AddFaultMessage(Morvik::MethodFault* fault, const std::string& key,
                             const QorUtilMessageArgs* args = nullptr);

// Logs prefix (and one blank when it is not empty) and reason at error,
// then throws a system-error fault whose reason is reason.
[[noreturn]] void QorUtil_ThrowSystemError(const std::string& prefix, const std::string& reason);

// Property paths whose changes a managed object is to record, by change.
struct QorRecordedChanges {
   std::deque<std::string> added;
   std::deque<std::string> removed;
   std::deque<std::string> assigned;
};

// Asks the object to record each path: the added ones as "add" (0), then the
// removed ones as "remove" (1), then the assigned ones as "assign" (2), each
// queue in order. A path the object refuses with InvalidProperty goes to
// RecordPropertyChangeFailed and the rest go on. True when any queue held a
// path.
bool RecordPropertyChanges(Morvik::ManagedObject* object, const QorRecordedChanges& changes);
// Logs the refused path at error; with the setting
// "qord.failOnRecordOpError" true (default false) the process then ends.
void RecordPropertyChangeFailed(Morvik::ManagedObject* object, const std::string& path,
                                const std::string& operation);

// With the root setting "qord/verifyLinks" true (default false), checks the
// object's links; a link that cannot be resolved ends the process.
void QorUtil_VerifyLinks(Morvik::DataObject* object);
