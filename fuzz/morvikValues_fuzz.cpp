// Fuzzes what values parsed from hosts reach: enumeration names (one at a
// time and as arrays), value indexes, and boxed values of any kind set into
// every property of a data object through its property objects. Only the
// exceptions the type system documents may come out (a wrong class or kind,
// an unknown name or index, a missing required value); a value that was
// accepted must read back as what was set.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "morvik/enumType.h"
#include "testing/morvik/testTypes.h"

namespace {

using Fundix::Ref;
using Morvik::Any;
using TrevaloTesting::ChangeOp;

// Reads the input front to back; past the end everything is zero.
class Input {
public:
   Input(const uint8_t* data, size_t size) : _data(data), _size(size) {}
   uint8_t Byte() { return _offset < _size ? _data[_offset++] : 0; }
   int32_t Int() {
      uint32_t value = 0;
      for (int i = 0; i < 4; i++) value = value << 8 | Byte();
      return static_cast<int32_t>(value);
   }
   // A text of up to 255 bytes, NULs included.
   std::string Text() {
      size_t length = Byte();
      std::string text;
      for (size_t i = 0; i < length && _offset < _size; i++) text += static_cast<char>(Byte());
      return text;
   }
   bool Done() const { return _offset >= _size; }

private:
   const uint8_t* _data;
   size_t _size;
   size_t _offset = 0;
};

bool IsInvalidArgument(const Fundix::InvalidArgumentException& e, const std::string& detail) {
   return std::string(e.what()) == "Invalid argument : " + std::string(detail.c_str());
}

void CheckName(Morvik::EnumType* type, const std::string& name) {
   Ref<Any> value;
   try {
      type->NameToValue(name, value);
   } catch (const Fundix::InvalidArgumentException& e) {
      if (type->IsValidName(name) || !value.IsNull() || !IsInvalidArgument(e, name)) abort();
      return;
   }
   if (type->ValueToName(value.Get()) != name) abort();
}

void CheckNames(Morvik::EnumType* type, Input& in) {
   Ref<Morvik::Array<std::string>> names = new Morvik::Array<std::string>();
   for (int n = in.Byte() % 8; n > 0; n--) names->GetVector().push_back(in.Text());
   Ref<Any> values;
   try {
      type->NamesToValues(names.Get(), values);
   } catch (const Fundix::InvalidArgumentException&) {
      if (!values.IsNull()) abort();
      return;
   }
   Ref<Morvik::Collection> back;
   type->ValuesToNames(values.Get(), back);
   if (!back->IsEqual(names.Get(), false)) abort();
}

void CheckIndexes(Morvik::EnumType* type, Input& in) {
   Ref<Morvik::Array<ChangeOp>> values = new Morvik::Array<ChangeOp>();
   for (int n = in.Byte() % 8; n > 0; n--) values->GetVector().push_back(ChangeOp{in.Int()});
   Ref<Morvik::Collection> names;
   try {
      type->ValuesToNames(values.Get(), names);
   } catch (const Fundix::InvalidArgumentException&) {
   }
}

// A boxed value of a kind the input picks, with contents from the input.
Ref<Any> MakeValue(Input& in) {
   switch (in.Byte() % 24) {
      case 0: return nullptr;
      case 1: return new Morvik::Primitive<bool>(in.Byte() & 1);
      case 2: return new Morvik::Primitive<signed char>(static_cast<signed char>(in.Byte()));
      case 3: return new Morvik::Primitive<short>(static_cast<short>(in.Int()));
      case 4: return new Morvik::Primitive<int>(in.Int());
      case 5: return new Morvik::Primitive<long>(in.Int());
      case 6: return new Morvik::Primitive<float>(static_cast<float>(in.Int()));
      case 7: return new Morvik::Primitive<double>(in.Int() / 3.0);
      case 8: return new Morvik::Primitive<std::string>(in.Text());
      case 9: {
         Fundix::System::DateTime when(in.Int() % 3000, 1 + in.Byte() % 12, 1 + in.Byte() % 28,
                                       in.Byte() % 24, in.Byte() % 60, in.Byte() % 60, 0);
         return new Morvik::Primitive<Fundix::System::DateTime>(when);
      }
      case 10: return new Morvik::Primitive<Morvik::Uri>(in.Text());
      case 11: {
         std::string text = in.Text();
         return new Morvik::Primitive<Morvik::Binary>(Morvik::Binary(text.begin(), text.end()));
      }
      case 12: return new Morvik::Primitive<Morvik::TypeName>(in.Text());
      case 13: return new Morvik::Primitive<Morvik::MethodName>(in.Text());
      case 14: return new Morvik::Primitive<Morvik::PropertyPath>(in.Text());
      case 15: return new Morvik::Primitive<ChangeOp>(ChangeOp{in.Int()});
      case 16:
         return new Morvik::Primitive<TrevaloTesting::UpdateKind>(
            TrevaloTesting::UpdateKind{in.Int()});
      case 17: return new TrevaloTesting::TestBase();
      case 18: return new TrevaloTesting::TestFault();
      case 19: return new TrevaloTesting::TestSample();
      case 20: return new Morvik::MoRef(TrevaloTesting::TestCheckerType(), in.Text());
      case 21: return new Morvik::Array<int>(in.Byte() % 4);
      case 22: return new Morvik::Array<std::string>(in.Byte() % 4);
      default: return new Morvik::Array<ChangeOp>(in.Byte() % 4);
   }
}

void CheckSetValue(const Morvik::DataPropertyList& properties, Input& in) {
   Morvik::DataProperty* property = properties[in.Byte() % properties.size()].Get();
   Ref<TrevaloTesting::TestSample> sample = new TrevaloTesting::TestSample();
   Ref<Any> value = MakeValue(in);
   try {
      property->SetValue(sample.Get(), value.Get());
   } catch (const Fundix::TypeMismatchException&) {
      return;
   } catch (const Fundix::InvalidArgumentException&) {
      return;
   } catch (const Fundix::NotInitializedException&) {
      if (!value.IsNull() || property->IsOptional()) abort();
      return;
   }
   Ref<Any> back;
   property->GetValue(sample.Get(), back);
   if (value.IsNull()) {
      if (!back.IsNull() || (property->IsOptional() && property->IsSet(sample.Get()))) abort();
      return;
   }
   // An empty array leaves an optional array property unset.
   if (back.IsNull()) {
      auto* array = dynamic_cast<Morvik::Collection*>(value.Get());
      if (array == nullptr || !array->IsEmpty() || !property->IsOptional()) abort();
      return;
   }
   try {
      // The input makes no NaN, the one value unequal to itself.
      if (!back->IsEqual(value.Get(), false)) abort();
   } catch (const Fundix::InvalidArgumentException&) {
      // A date-time outside what converts to an instant.
   }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
   TrevaloTesting::RegisterTestTypes();
   static Morvik::EnumType* const changeOp =
      Morvik::Narrow<Morvik::EnumType>(Morvik::GetType<ChangeOp>());
   static const Morvik::DataPropertyList properties =
      Morvik::Narrow<Morvik::DataObjectType>(Morvik::GetType<TrevaloTesting::TestSample>())
         ->GetPropertyList();
   Input in(data, size);
   while (!in.Done()) {
      switch (in.Byte() % 4) {
         case 0: CheckName(changeOp, in.Text()); break;
         case 1: CheckNames(changeOp, in); break;
         case 2: CheckIndexes(changeOp, in); break;
         default: CheckSetValue(properties, in); break;
      }
   }
   return 0;
}
