/*
 * Decides whether two property values are equal, and lists the paths at which they differ. Both
 * jobs settle identity, null and type first, then send arrays to element-wise code and hand other
 * values to their own virtual IsEqual or DiffProperties, through which nested objects can lead
 * back here. Data arrays with keys are matched through hash maps indexed by element path, while
 * arrays of link keys are sorted and merged. Nothing is kept between calls: a diff only appends to
 * the caller's DiffSet, so what was appended before an exception stays there.
 */
#include "morvik/diffMoProps.h"

#include <algorithm>
#include <vector>

#include <boost/unordered_map.hpp>

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "morvik/dataType.h"
#include "morvik/typeInfo.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"

namespace Morvik {

namespace {

// Callers pass the non-null one of a pair whose other value is null.
bool IsEmptyCollection(const Any* value) { return Narrow<Collection>(value)->IsEmpty(); }

// Length 0 for null lets the loops below take an absent array without a check of their own: GetAt
// is then never reached.
int32_t LengthOf(const DataArrayBase* array) { return array == nullptr ? 0 : array->GetLength(); }

// How the elements of a keyed array are told apart.
class ElementKey {
public:
   // Null when the elements have no key and the arrays compare as a whole.
   static const ElementKey* For(const Type* elementType, ElementKey& storage) {
      // References carry their identifier themselves, so there is no property to look up;
      // AppendText takes the null _keyProperty as the sign for this case.
      if (elementType->GetKind() == KIND_MANAGEDOBJECT) {
         storage._keyProperty = nullptr;
         return &storage;
      }
      if (elementType->GetKind() == KIND_DATAOBJECT) {
         storage._keyProperty = Narrow<DataObjectType>(elementType)->GetProperty("key");
         // A type without the property must answer null rather than storage, because a returned
         // key with a null _keyProperty would make AppendText treat the data objects as
         // references.
         return storage._keyProperty != nullptr ? &storage : nullptr;
      }
      return nullptr;
   }

   // Appends the key text of element to path (the array's path and "[").
   void AppendText(const Any* element, const std::string& arrayPath, std::string& path) const {
      if (element == nullptr) {
         // A key cannot be read from a null element.
         throw Fundix::NotInitializedException(arrayPath, "holds a null element");
      }
      if (_keyProperty == nullptr) {
         path += QuotePathKey(Narrow<MoRef>(element)->GetMoId());
         return;
      }
      DataObject* object = const_cast<DataObject*>(Narrow<DataObject>(element));
      // The kind decides the form of the key: text and references are quoted, integers are not, so
      // a text key 5 gives ["5"] and an integer key 5 gives [5].
      switch (_keyProperty->GetType()->GetKind()) {
         case KIND_STRING:
         case KIND_TYPENAME:
         case KIND_METHODNAME:
         case KIND_PROPERTYPATH:
            path += QuotePathKey(_keyProperty->GetString(object));
            return;
         case KIND_MANAGEDOBJECT: {
            Fundix::Ref<Any> key;
            _keyProperty->GetObject(object, key);
            if (key.IsNull()) {
               throw Fundix::NotInitializedException(arrayPath, "holds an element whose key is unset");
            }
            path += QuotePathKey(Narrow<MoRef>(key.Get())->GetMoId());
            return;
         }
         default:
            // Every kind not listed above ends here, and GetInt throws TypeMismatchException for
            // one that is not an int, such as long.
            path += std::to_string(_keyProperty->GetInt(object));
            return;
      }
   }

private:
   // Null when the elements are managed-object references; otherwise the property named "key" of
   // the element type.
   DataProperty* _keyProperty = nullptr;
};

using ElementMap = boost::unordered_map<std::string, const Any*>;

// Fills map from the elements of array (which may be null), keyed by their
// element paths; a later element with a key already there replaces it.
void MapElements(const DataArrayBase* array, const ElementKey& key, const std::string& path,
                 std::string& buffer, ElementMap& map, const char* duplicateMessage) {
   int32_t length = LengthOf(array);
   for (int32_t i = 0; i < length; i++) {
      const Any* element = array->GetAt(i);
      // Cuts off the previous element's key and keeps the shared prefix. With path p.items (7
      // characters) the buffer shrinks from p.items["a"] to the 8 characters p.items[ before the
      // next key is appended.
      buffer.resize(path.size() + 1);
      key.AppendText(element, path, buffer);
      buffer += ']';
      // The map copies the buffer, which is overwritten in the next round, but stores the bare
      // element pointer, so the array must outlive the map.
      auto inserted = map.emplace(buffer, element);
      if (!inserted.second) {
         // The last duplicate wins. The map does not grow, so two elements with key "a" are logged
         // with map-size 1.
         inserted.first->second = element;
         Fundix::Service::Logger* logger = Fundix::Service::GetDefaultLogger();
         if (logger->IsEnabled(Fundix::Service::Level::Verbose)) {
            Fundix::Service::Log2(logger, Fundix::Service::Level::Verbose, duplicateMessage,
                                  buffer, static_cast<int32_t>(map.size()));
         }
      }
   }
}

// Sorted copies of the texts of an array of link keys.
std::vector<std::string> SortedTexts(const Array<std::string>* array) {
   // Sorting works on a copy because the array belongs to the value being compared. Duplicates
   // stay in; the merge in DiffLinkArrayProperties steps over them.
   std::vector<std::string> texts;
   if (array != nullptr) {
      texts.assign(array->GetVector().begin(), array->GetVector().end());
   }
   // std::string compares bytes as unsigned characters.
   std::sort(texts.begin(), texts.end());
   return texts;
}

// Gives the same form that MapElements builds in its buffer: path p.links and text x make
// p.links["x"].
std::string ElementPath(const std::string& path, const std::string& text) {
   return path + "[" + QuotePathKey(text) + "]";
}

}  // namespace

std::string QuotePathKey(const std::string& text) {
   std::string quoted;
   quoted.reserve(text.size() + 2);
   quoted += '"';
   for (char c : text) {
      if (c == '\\' || c == '"') {
         quoted += '\\';
      }
      quoted += c;
   }
   quoted += '"';
   return quoted;
}

bool ArePropertiesEqual(const Any* a, const Any* b, uint32_t flags, bool ignoreUnset) {
   if (a == b) {
      return true;
   }
   // One-sided on purpose of the contract: only an unset b is ignored. A null a with a set b goes
   // on to the checks below and is unequal, unless b is an empty array under F_ARRAY.
   if (ignoreUnset && b == nullptr && (flags & F_OPTIONAL) != 0) {
      return true;
   }
   if (a == nullptr || b == nullptr) {
      if ((flags & F_ARRAY) == 0) {
         return false;
      }
      // Exactly one side is null here, so the values are equal just when the other side has no
      // elements.
      return IsEmptyCollection(a != nullptr ? a : b);
   }
   const Type* type = a->GetType();
   // Types are compared by identity before any content, so an int 1 and a long 1 are unequal.
   if (type != b->GetType()) {
      return false;
   }
   // The kind is tested besides the flag because an array can also arrive under a flag word
   // without F_ARRAY.
   if ((flags & F_ARRAY) != 0 || type->GetKind() == KIND_ARRAY) {
      const DataArrayBase* oldArray = dynamic_cast<const DataArrayBase*>(a);
      const DataArrayBase* newArray = dynamic_cast<const DataArrayBase*>(b);
      if (oldArray != nullptr) {
         FUNDIX_ASSERT(newArray);
         // A direct call keeps the property's flags for the elements; DataArrayBase::IsEqual would
         // replace them with 0. Arrays that are not data arrays fall through to their own IsEqual.
         return AreArrayPropertiesEqual(oldArray, newArray, flags, ignoreUnset);
      }
      FUNDIX_ASSERT(!newArray);
   }
   return a->IsEqual(b, ignoreUnset);
}

bool AreArrayPropertiesEqual(const DataArrayBase* a, const DataArrayBase* b, uint32_t flags,
                             bool ignoreUnset) {
   int32_t length = LengthOf(a);
   if (length != LengthOf(b)) {
      return false;
   }
   // F_ARRAY describes the property, not its elements. Left in, it would send a null element
   // paired with a set one to the empty-collection test. The other flags stay, so under F_OPTIONAL
   // and ignoreUnset a null element of b matches any element of a.
   uint32_t elementFlags = flags & ~F_ARRAY;
   for (int32_t i = 0; i < length; i++) {
      if (!ArePropertiesEqual(a->GetAt(i), b->GetAt(i), elementFlags, ignoreUnset)) {
         return false;
      }
   }
   return true;
}

void DiffPropertyValues(const Any* oldValue, const Any* newValue, const std::string& path,
                        uint32_t flags, DiffSet& diffSet) {
   if (oldValue == newValue) {
      return;
   }
   if (oldValue != nullptr && newValue != nullptr) {
      const Type* type = oldValue->GetType();
      // Values of two types have no common members to descend into, so the difference is one
      // changed path.
      if (type != newValue->GetType()) {
         diffSet.changed.push_back(path);
         return;
      }
      if ((flags & F_ARRAY) != 0 || type->GetKind() == KIND_ARRAY) {
         const DataArrayBase* oldArray = dynamic_cast<const DataArrayBase*>(oldValue);
         const DataArrayBase* newArray = dynamic_cast<const DataArrayBase*>(newValue);
         if (oldArray != nullptr) {
            FUNDIX_ASSERT(newArray);
            DiffArrayPropertiesInt(oldArray, newArray, path, flags, diffSet);
         } else if ((flags & F_STRING_LINK) != 0) {
            FUNDIX_ASSERT(!newArray);
            DiffLinkArrayProperties(oldValue, newValue, path, diffSet);
         } else {
            FUNDIX_ASSERT(!newArray);
            // Typed arrays have no element paths and are reported as a whole. ignoreUnset is false
            // throughout a diff, so a value that became unset counts as a change.
            if (!ArePropertiesEqual(oldValue, newValue, flags, false)) {
               diffSet.changed.push_back(path);
            }
         }
         return;
      }
      // The value reports its own differences, at path or below it.
      oldValue->DiffProperties(newValue, path, diffSet);
      return;
   }
   // Exactly one is null.
   const Any* present = oldValue != nullptr ? oldValue : newValue;
   // A single value that appears or disappears is a change of its property; added and deleted are
   // for array elements.
   if ((flags & F_ARRAY) == 0) {
      diffSet.changed.push_back(path);
      return;
   }
   // The present array keeps its side, which decides the list: going from null to elements x and y
   // adds p.items["x"] and p.items["y"], the reverse deletes them.
   if (const DataArrayBase* array = dynamic_cast<const DataArrayBase*>(present)) {
      if (oldValue != nullptr) {
         DiffArrayPropertiesInt(array, nullptr, path, flags, diffSet);
      } else {
         DiffArrayPropertiesInt(nullptr, array, path, flags, diffSet);
      }
   } else if ((flags & F_STRING_LINK) != 0) {
      DiffLinkArrayProperties(oldValue, newValue, path, diffSet);
   } else if (!IsEmptyCollection(present)) {
      diffSet.changed.push_back(path);
   }
}

void DiffArrayPropertiesInt(const DataArrayBase* oldArray, const DataArrayBase* newArray,
                            const std::string& path, uint32_t flags, DiffSet& diffSet) {
   if (oldArray == nullptr && newArray == nullptr) {
      return;
   }
   const DataArrayBase* typed = oldArray != nullptr ? oldArray : newArray;
   const Type* elementType = Narrow<ArrayType>(typed->GetType())->GetElementType();
   // key points into storage, so storage must live as long as key is used.
   ElementKey storage;
   const ElementKey* key = ElementKey::For(elementType, storage);
   if (key == nullptr) {
      if (!AreArrayPropertiesEqual(oldArray, newArray, flags, false)) {
         diffSet.changed.push_back(path);
      }
      return;
   }

   // Every element path is built in one buffer that starts with path + "[".
   std::string buffer;
   buffer.reserve(path.size() + 128);
   buffer = path;
   buffer += '[';
   ElementMap oldMap;
   ElementMap newMap;
   // Both maps are filled before the first path is appended, so an unreadable key in either array
   // throws before this call has added anything to diffSet.
   MapElements(oldArray, *key, path, buffer, oldMap,
               "[DiffArrayPropertiesInt] Duplicate in old map. Key: %1, map-size: %2");
   MapElements(newArray, *key, path, buffer, newMap,
               "[DiffArrayPropertiesInt] Duplicate in new map. Key: %1, map-size: %2");

   uint32_t elementFlags = flags & ~F_ARRAY;
   for (const auto& [elementPath, element] : oldMap) {
      auto found = newMap.find(elementPath);
      if (found != newMap.end()) {
         DiffPropertyValues(element, found->second, elementPath, elementFlags, diffSet);
         // Matched entries leave newMap, so what remains after the loop is new. From keys a, b to
         // b, c: a is deleted, b is diffed and erased, c is left over and added.
         newMap.erase(found);
      } else {
         diffSet.deleted.push_back(elementPath);
      }
   }
   for (const auto& entry : newMap) {
      diffSet.added.push_back(entry.first);
   }
}

void DiffLinkArrayProperties(const Any* oldValue, const Any* newValue, const std::string& path,
                             DiffSet& diffSet) {
   if (oldValue == newValue) {
      return;
   }
   const Any* oldObj = oldValue;
   const Any* newObj = newValue;
   const Array<std::string>* oldArray = dynamic_cast<const Array<std::string>*>(oldObj);
   // Fails when a value is present but is not an Array<std::string>; a null value passes.
   FUNDIX_ASSERT(!oldObj == !oldArray);
   const Array<std::string>* newArray = dynamic_cast<const Array<std::string>*>(newObj);
   FUNDIX_ASSERT(!newObj == !newArray);
   if ((oldArray == nullptr || oldArray->IsEmpty()) && (newArray == nullptr || newArray->IsEmpty())) {
      return;
   }
   std::vector<std::string> oldTexts = SortedTexts(oldArray);
   std::vector<std::string> newTexts = SortedTexts(newArray);
   size_t i = 0;
   size_t j = 0;
   // Skips every copy of the text at position from of texts.
   auto skip = [](const std::vector<std::string>& texts, size_t from) {
      size_t next = from + 1;
      while (next < texts.size() && texts[next] == texts[from]) {
         next++;
      }
      return next;
   };
   while (i < oldTexts.size() && j < newTexts.size()) {
      // Both lists ascend, so the smaller text cannot turn up later in the other list and belongs
      // to one side only. With x, y, y against y, z: x is deleted, both copies of y are passed
      // together, and z is left for the loops below.
      int order = oldTexts[i].compare(newTexts[j]);
      if (order == 0) {
         i = skip(oldTexts, i);
         j = skip(newTexts, j);
      } else if (order < 0) {
         diffSet.deleted.push_back(ElementPath(path, oldTexts[i]));
         i = skip(oldTexts, i);
      } else {
         diffSet.added.push_back(ElementPath(path, newTexts[j]));
         j = skip(newTexts, j);
      }
   }
   // The merge stops when one list is used up, so at most one of these two loops has work to do.
   for (; i < oldTexts.size(); i = skip(oldTexts, i)) {
      diffSet.deleted.push_back(ElementPath(path, oldTexts[i]));
   }
   for (; j < newTexts.size(); j = skip(newTexts, j)) {
      diffSet.added.push_back(ElementPath(path, newTexts[j]));
   }
}

bool DataArrayBase::IsEqual(const Any* obj, bool ignoreUnset) const {
   // No property is known here, hence flags 0: a null element of obj is not excused by
   // ignoreUnset, though the setting still reaches the elements' own IsEqual.
   return AreArrayPropertiesEqual(this, dynamic_cast<const DataArrayBase*>(obj), 0, ignoreUnset);
}

void DataArrayBase::DiffProperties(const Any* obj, const std::string& path,
                                   DiffSet& diffSet) const {
   // Matched elements are diffed under flags 0 as well, for the same reason.
   DiffArrayPropertiesInt(this, dynamic_cast<const DataArrayBase*>(obj), path, 0, diffSet);
}

}  // namespace Morvik
