// The handlers that own child handlers: a data object read property by
// property in its type's fixed order, a method fault in its wrapper form
// ("fault" and "localizedMessage" children), and an Any value whose type
// xsi:type chooses. Each makes its children through the factory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "morvik/soapParse/typedHandlers.h"
#include "public/morvik/array.h"

namespace Morvik {

class DataObjectType;
class MethodFault;

namespace SoapParse {

class DataObjectContextHandler final : public TypedContextHandler {
public:
   DataObjectContextHandler(Version* version, Type* type, bool arrayMode,
                            AbsentPropertyList* absentProperties,
                            TypedContextHandlerFactory* factory);

   // xsi:type may name the static type or a type derived from it.
   bool WantsXsiType() override { return true; }
   bool SetXsiType(const char* value, std::string& error) override;
   // The property walk: child elements must come in property order.
   ContextHandler* SelectContextHandler(const char* rawTag, const std::string& uri,
                                        const char* localName, std::string& error) override;
   // A new instance of the current type.
   bool StartContext(std::string& error) override;
   // Stores the last property and names every missing required property.
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;
   void GetResult(Fundix::Ref<Any>& out) override;
   void StoreInto(DataObject* object, DataProperty* property) override;
   void Restart() override;

private:
   // The value read: the array in array mode, else the single value.
   Any* Value() const;

   // A handler that has read a property and is kept for the same property
   // of the next object (the items of an array share their properties).
   struct Spare {
      DataProperty* property = nullptr;
      std::unique_ptr<TypedContextHandler> handler;
   };

   // Stores the current child's value into its property, keeps the child
   // as the property's spare and moves on.
   void FinishChild();
   // Steps over the required property at the index, which has no element
   // (optional ones are simply stepped over): one newer than the response's
   // version goes into the absent-property list; false for one of the
   // version (its text appended).
   bool PassOver(std::string& error);

   TypedContextHandlerFactory* const _factory;
   DataObjectType* const _staticType;
   DataObjectType* _currentType;
   Fundix::Ref<DataObject> _instance;
   Fundix::Ref<Any> _array;
   // _array's items, found once.
   DataArrayBase* _items = nullptr;
   std::unique_ptr<TypedContextHandler> _child;
   size_t _index = 0;
   // By property index of the type read last.
   std::vector<Spare> _spares;
   // What the walk asks of each property of _factsType, looked up once per
   // type rather than once per element.
   struct PropertyFacts {
      std::string_view name;
      bool optional;
   };
   // The facts of _currentType's properties.
   const std::vector<PropertyFacts>& Facts();
   DataObjectType* _factsType = nullptr;
   std::vector<PropertyFacts> _facts;
   // What a new instance of _instanceType takes, found once per type.
   DataObjectType* _instanceType = nullptr;
   size_t _instanceBytes = 0;

   // The array of the static type, charged.
   void NewArray();
   // Charges the storage of _spares and _facts as the handler's own.
   void HoldVectors();
};

class FaultContextHandler final : public TypedContextHandler {
public:
   FaultContextHandler(Version* version, Type* type, bool arrayMode,
                       AbsentPropertyList* absentProperties, TypedContextHandlerFactory* factory);

   bool WantsAttributes() override { return true; }
   bool SetAttribute(const char*, const std::string&, const char*, const char*,
                     std::string&) override {
      return true;
   }
   ContextHandler* SelectContextHandler(const char* rawTag, const std::string& uri,
                                        const char* localName, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;
   void GetResult(Fundix::Ref<Any>& out) override;
   void StoreInto(DataObject* object, DataProperty* property) override;
   void Restart() override;

private:
   // The value read: the array in array mode, else the single value.
   Any* Value() const;
   // The array of the static type, charged.
   void NewArray();

   TypedContextHandlerFactory* const _factory;
   DataObjectType* const _staticType;
   Fundix::Ref<MethodFault> _value;
   Fundix::Ref<Any> _array;
   std::unique_ptr<TypedContextHandler> _fault;
   std::unique_ptr<TypedContextHandler> _localizedMessage;
};

class AnyContextHandler final : public TypedContextHandler {
public:
   AnyContextHandler(Version* version, Type* type, bool arrayMode,
                     AbsentPropertyList* absentProperties, TypedContextHandlerFactory* factory);

   bool WantsXsiType() override { return true; }
   bool SetXsiType(const char* value, std::string& error) override;
   bool WantsAttributes() override { return true; }
   bool SetAttribute(const char* rawName, const std::string& uri, const char* localName,
                     const char* value, std::string& error) override;
   ContextHandler* SelectContextHandler(const char* rawTag, const std::string& uri,
                                        const char* localName, std::string& error) override;
   bool StartContext(std::string& error) override;
   bool OnCharacters(const char* data, int32_t length, std::string& error) override;
   bool EndContext(std::string& error) override;
   void AbortContext(std::string& error) override;
   void GetResult(Fundix::Ref<Any>& out) override;
   void StoreInto(DataObject* object, DataProperty* property) override;
   void Restart() override;

private:
   // The value read: the array in array mode, else the single value.
   Any* Value() const;

   // Chooses the type and makes the inner handler, once per element.
   bool ResolveInner(std::string& error);

   TypedContextHandlerFactory* const _factory;
   bool _innerIsArray = false;
   Fundix::Ref<Any> _value;
   Fundix::Ref<DataArray<Any>> _array;
   std::unique_ptr<TypedContextHandler> _inner;
   Type* _xsiType = nullptr;
   Type* _chosenType = nullptr;
};

}  // namespace SoapParse
}  // namespace Morvik
