// Small data, fault, managed and enumerated types with descriptor records
// written by hand, for the tests and fuzz targets of the managed-object
// runtime until generated packages exist. RegisterTestTypes() registers them
// once per process.
//
// "test.Base" (root, property key) <- "test.Sample", which has one property
// of each kind (table below); "test.Fault" (kind 17, no properties);
// "test.Checker" (methods checkCompatibility and reset, read-only properties
// connected, name and sample) <- "test.DerivedChecker" (method extra,
// properties name, redeclared, and level); the change operation and the
// object-update kind of the property collector as enumerations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvik/client.h"
#include "morvik/dataType.h"
#include "morvik/managedType.h"
#include "morvik/typeInfo.h"
#include "public/morvik/Primitive.h"
#include "public/morvik/array.h"
#include "public/morvik/dataObject.h"

namespace TrevaloTesting {

// Values by index: "add", "remove", "assign", "indirectRemove".
enum class ChangeOp : int32_t {};
// Values by index: "modify", "enter", "leave".
enum class UpdateKind : int32_t {};

class TestBase : public Morvik::DataObject {
public:
   Morvik::Type* GetType() const override;
   size_t GetMemSize(const Morvik::SizeFn& sizeFn) const override;
   Morvik::Any* Clone() const override;
   // Identity only: these objects exist to be reached through their types.
   bool IsEqual(const Morvik::Any* obj, bool ignoreUnset) const override;
   void DiffProperties(const Morvik::Any* obj, const std::string& path,
                       Morvik::DiffSet& diffSet) const override;
   Morvik::DataObjectType* GetDataType() const override;

   std::string key;  // 0, required
};

// The own properties of "test.Sample", by index.
enum SampleProperty : int32_t {
   kFlag,          // boolean
   kOctet,         // byte
   kSmall,         // short
   kCount,         // int
   kBig,           // long
   kRatio,         // float
   kPrecise,       // double
   kName,          // string
   kWhen,          // date-time
   kLink,          // URI
   kBlob,          // binary
   kTypeName,      // type name
   kMethodName,    // method name
   kPath,          // property path
   kOp,            // the change operation
   kAnything,      // any value, required
   kChild,         // "test.Base", optional
   kFault,         // "test.Fault", optional
   kTarget,        // reference to a "test.Checker", optional
   kNumbers,       // int[], optional
   kNicKeys,       // string links to "test.Base" objects, an optional array
   kMaybeCount,    // int, optional
   kMaybeName,     // string, optional
   kMaybeOp,       // the change operation, optional
   kSampleProperties
};

class TestSample : public TestBase {
public:
   Morvik::Type* GetType() const override;
   Morvik::Any* Clone() const override;

   bool flag = false;
   signed char octet = 0;
   short small = 0;
   int count = 0;
   long big = 0;
   float ratio = 0;
   double precise = 0;
   std::string name;
   Fundix::System::DateTime when;
   std::string link;
   Morvik::Binary blob;
   std::string typeName;
   std::string methodName;
   std::string path;
   int32_t op = 0;
   Fundix::Ref<Morvik::Any> anything;
   Fundix::Ref<TestBase> child;
   Fundix::Ref<Morvik::DataObject> fault;
   Fundix::Ref<Morvik::MoRef> target;
   Fundix::Ref<Morvik::Array<int>> numbers;
   Fundix::Ref<Morvik::Array<std::string>> nicKeys;
   std::optional<int> maybeCount;
   std::optional<std::string> maybeName;
   std::optional<int32_t> maybeOp;
};

class TestFault : public TestBase {
public:
   Morvik::Type* GetType() const override;
   Morvik::Any* Clone() const override;
};

// A client stub of "test.Checker" as its stub factory makes it.
class TestCheckerStub : public Morvik::StubImpl {
public:
   TestCheckerStub(const std::string& moId, Morvik::StubAdapter* adapter,
                   Morvik::RequestContext* context);
   Morvik::ManagedObjectType* GetType() const override;
};

// What the test dispatcher of "test.Checker" last received; it answers a
// boxed int holding the method number.
struct DispatchRecord {
   Morvik::ManagedObject* target = nullptr;
   int32_t method = -1;
   size_t argumentCount = 0;
};
DispatchRecord LastDispatch();

extern const Morvik::TypeInfo gTestBaseTypeInfo;
extern const Morvik::TypeInfo gTestSampleTypeInfo;
extern const Morvik::TypeInfo gTestFaultTypeInfo;
extern const Morvik::TypeInfo gTestCheckerTypeInfo;
extern const Morvik::TypeInfo gTestDerivedCheckerTypeInfo;
extern const Morvik::TypeInfo gChangeOpTypeInfo;
extern const Morvik::TypeInfo gUpdateKindTypeInfo;

extern const Morvik::DataTypeDescriptor gTestBaseDescriptor;
extern const Morvik::DataTypeDescriptor gTestSampleDescriptor;
extern const Morvik::DataTypeDescriptor gTestFaultDescriptor;
extern const Morvik::ManagedTypeDescriptor gTestCheckerDescriptor;
extern const Morvik::ManagedTypeDescriptor gTestDerivedCheckerDescriptor;
extern const Morvik::EnumTypeDescriptor gChangeOpDescriptor;
extern const Morvik::EnumTypeDescriptor gUpdateKindDescriptor;

// Filled by "test.Checker": checkCompatibility, reset, then the read methods
// IsConnected, GetName and GetSample, and a last null entry.
extern Morvik::ManagedMethod* gTestCheckerMethodObjects[6];

// Registers the test versions and the core package, finalizes the
// process-wide type map and adds every type above and those of the generated
// test packages (idlex/gen/testdata) as dynamic types; once per process.
// Besides the versions of RegisterTestVersions: "test.version.v1" (task
// suffix optional, task type "test.Checker").
void RegisterTestTypes();

// The managed types, built on first use.
Morvik::ManagedObjectType* TestCheckerType();
Morvik::ManagedObjectType* TestDerivedCheckerType();

}  // namespace TrevaloTesting

namespace Morvik {

template <>
Type* GetType<TrevaloTesting::TestBase>();
template <>
Type* GetType<TrevaloTesting::TestSample>();
template <>
Type* GetType<TrevaloTesting::TestFault>();
template <>
Type* GetType<TrevaloTesting::ChangeOp>();
template <>
Type* GetType<TrevaloTesting::UpdateKind>();

}  // namespace Morvik
