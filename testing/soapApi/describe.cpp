/*
 * Turns a value of the object model into text by trying its kinds in a fixed order: null,
 * reference, data object, data array, enum, then primitive. Data objects and data arrays call
 * DescribeValue again for what they hold, so nested values carry their own type names. The helpers
 * for enums and primitives give the bare value, and DescribeValue puts the type name in front. No
 * state is kept between calls.
 */
#include "testing/soapApi/describe.h"

#include <charconv>

#include "fundix/main/hexBase64.h"
#include "fundix/system/dateTime.h"
#include "idlex/core/types.h"
#include "morvik/dataType.h"
#include "morvik/enumType.h"
#include "morvik/managedType.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"
#include "public/morvik/dataObject.h"

namespace TrevaloTesting::SoapApi {

namespace {

using Morvik::Any;

// The form is picked at compile time from the exact T, so each branch has to compile only for its
// own types. The bool test must stand before the integral one, which holds for bool too: true
// would otherwise read 1.
template <class T>
std::string Text(const T& value) {
   if constexpr (std::is_same_v<T, bool>) {
      return value ? "true" : "false";
   } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      char buffer[64];
      // Without a precision, to_chars writes the shortest digits that read back as the same value,
      // so 0.1f gives 0.1, whatever the locale. The shortest form fits easily in 64 characters,
      // hence no look at ec.
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
      return std::string(buffer, end);
   } else if constexpr (std::is_integral_v<T>) {
      // A signed char comes out as a number too: 65, not A.
      return std::to_string(static_cast<long>(value));
   } else if constexpr (std::is_same_v<T, Fundix::System::DateTime>) {
      return value.ToIso8601String();
   } else if constexpr (std::is_same_v<T, Morvik::Binary>) {
      return Fundix::Base64Encode(std::vector<uint8_t>(value.begin(), value.end()));
   } else {
      // What remains must convert to const std::string&, as the string-like types do. Quotes
      // inside the text are not escaped.
      return "\"" + static_cast<const std::string&>(value) + "\"";
   }
}

// The text of a boxed value or typed array of element type T, or "" when
// value is neither.
template <class T>
bool TryPrimitive(const Any* value, std::string& out) {
   // The cast matches only a box of exactly T, so an int is never taken for a long.
   if (auto* boxed = dynamic_cast<const Morvik::Primitive<T>*>(value)) {
      out = Text(boxed->GetValue());
      return true;
   }
   if (auto* array = dynamic_cast<const Morvik::Array<T>*>(value)) {
      out = "[";
      for (int32_t i = 0; i < array->GetLength(); i++) {
         // Naming T converts whatever the index operator returns before Text picks its branch.
         out += (i > 0 ? ", " : "") + Text<T>((*array)[i]);
      }
      out += "]";
      return true;
   }
   return false;
}

std::string PrimitiveText(const Any* value) {
   std::string text;
   // A failed try leaves text untouched, and the first match ends the chain.
   if (TryPrimitive<bool>(value, text) || TryPrimitive<signed char>(value, text) ||
       TryPrimitive<short>(value, text) || TryPrimitive<int>(value, text) ||
       TryPrimitive<long>(value, text) || TryPrimitive<float>(value, text) ||
       TryPrimitive<double>(value, text) || TryPrimitive<std::string>(value, text) ||
       TryPrimitive<Fundix::System::DateTime>(value, text) ||
       TryPrimitive<Morvik::Uri>(value, text) || TryPrimitive<Morvik::Binary>(value, text) ||
       TryPrimitive<Morvik::TypeName>(value, text) ||
       TryPrimitive<Morvik::MethodName>(value, text) ||
       TryPrimitive<Morvik::PropertyPath>(value, text)) {
      return text;
   }
   // A type outside the list still yields a description, such as its name followed by ?, instead
   // of an error.
   return "?";
}

// Call only when IsEnum holds: a type that is not an enum itself is taken for an array of enums.
std::string EnumText(const Any* value) {
   Morvik::Type* type = value->GetType();
   if (type->GetKind() == Morvik::KIND_ENUM) {
      return Morvik::Narrow<Morvik::EnumType>(type)->ValueToName(value);
   }
   auto* enumType =
      Morvik::Narrow<Morvik::EnumType>(Morvik::Narrow<Morvik::ArrayType>(type)->GetElementType());
   Fundix::Ref<Morvik::Collection> names;
   enumType->ValuesToNames(value, names);
   auto* texts = Morvik::Narrow<Morvik::Array<std::string>>(names.Get());
   std::string out = "[";
   for (int32_t i = 0; i < texts->GetLength(); i++) {
      out += (i > 0 ? ", " : "") + (*texts)[i];
   }
   return out + "]";
}

bool IsEnum(const Morvik::Type* type) {
   if (type->GetKind() == Morvik::KIND_ARRAY) {
      // Only one level is unwrapped: Color and Color[] both count as enums.
      type = Morvik::Narrow<Morvik::ArrayType>(type)->GetElementType();
   }
   return type->GetKind() == Morvik::KIND_ENUM;
}

}  // namespace

std::string DescribeValue(const Any* value) {
   if (value == nullptr) {
      return "null";
   }
   if (auto* ref = dynamic_cast<const Morvik::MoRef*>(value)) {
      std::string text = ref->GetMoType()->GetName() + ":" + ref->GetMoId();
      if (ref->HasServerGuid()) {
         text += "@" + ref->GetServerGuid();
      }
      return text;
   }
   const std::string typeName = value->GetType()->GetName();
   if (auto* object = dynamic_cast<const Morvik::DataObject*>(value)) {
      // The property accessors are handed a non-const object; here they are only used to read.
      auto* mutableObject = const_cast<Morvik::DataObject*>(object);
      std::string text = typeName + " {";
      std::string separator;
      // The message is written from the fault's own field, ahead of the property list. It also
      // sets the separator, so the first property after it gets a comma; without a message the
      // first property follows the brace directly.
      if (auto* fault = dynamic_cast<const Morvik::MethodFault*>(value);
          fault != nullptr && !fault->message.empty()) {
         text += "message: \"" + fault->message + "\"";
         separator = ", ";
      }
      for (const auto& property : object->GetDataType()->GetPropertyList()) {
         if (!property->IsSet(mutableObject)) {
            continue;
         }
         Fundix::Ref<Any> propertyValue;
         property->GetValue(mutableObject, propertyValue);
         text += separator + property->GetName() + ": " + DescribeValue(propertyValue.Get());
         separator = ", ";
      }
      return text + "}";
   }
   if (auto* array = dynamic_cast<const Morvik::DataArrayBase*>(value)) {
      std::string text = typeName + " [";
      for (int32_t i = 0; i < array->GetLength(); i++) {
         text += (i > 0 ? ", " : "") + DescribeValue(array->GetAt(i));
      }
      return text + "]";
   }
   if (IsEnum(value->GetType())) {
      return typeName + " " + EnumText(value);
   }
   return typeName + " " + PrimitiveText(value);
}

}  // namespace TrevaloTesting::SoapApi
