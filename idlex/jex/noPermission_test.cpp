// The fault of the hosts' API package that every fault class of the API
// packages is built like.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/jex/types.h"
#include "testing/morvik/testTypes.h"
#include "testing/morvik/thrown.h"

namespace Jex::Fault {
namespace {

using Fundix::Ref;
using TrevaloTesting::CaughtAs;
using TrevaloTesting::ThrownMessage;

class NoPermissionTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }

   static Ref<Morvik::MoRef> NewMoRef(const std::string& id) {
      return new Morvik::MoRef(TrevaloTesting::TestCheckerType(), id);
   }
};

TEST_F(NoPermissionTest, ItIsCaughtAsItselfAndAsEachFaultAboveIt) {
   Ref<Morvik::MoRef> object = NewMoRef("host-9");
   Ref<NoPermission> fault = new NoPermission(object.Get(), "Host.Config");
   auto throw_ = [&] { fault->Throw(); };
   EXPECT_TRUE(CaughtAs<NoPermission::Exception>(throw_));
   EXPECT_TRUE(CaughtAs<Morvik::Fault::SecurityError::Exception>(throw_));
   EXPECT_TRUE(CaughtAs<Morvik::RuntimeFault::Exception>(throw_));
   EXPECT_TRUE(CaughtAs<Morvik::MethodFault::Exception>(throw_));
   EXPECT_TRUE(CaughtAs<Fundix::Exception>(throw_));
   EXPECT_FALSE(CaughtAs<Morvik::Fault::InvalidRequest::Exception>(throw_));
   EXPECT_EQ("jex.fault.NoPermission", ThrownMessage<Fundix::Exception>(throw_));
   try {
      Ref<Morvik::MethodFault>(fault.Get())->Throw();
   } catch (const NoPermission::Exception& e) {
      EXPECT_EQ(fault.Get(), e.GetFault());
      EXPECT_EQ(object.Get(), e.GetFault()->GetObject());
      EXPECT_EQ("Host.Config", e.GetFault()->GetPrivilegeId());
   }
   try {
      throw NoPermission::Exception(object.Get(), "System.View");
   } catch (const Morvik::MethodFault::Exception& e) {
      EXPECT_EQ("System.View", Morvik::Narrow<NoPermission>(e.GetFault())->GetPrivilegeId());
   }
   EXPECT_EQ(2, object->GetRefCount());  // object and fault
}

TEST_F(NoPermissionTest, ItsRecordsAndType) {
   EXPECT_EQ(Morvik::KIND_FAULT, gJexFaultNoPermissionTypeInfo.kind);
   EXPECT_STREQ("jex.fault.NoPermission", gJexFaultNoPermissionTypeInfo.name);
   EXPECT_STREQ("NoPermission", gJexFaultNoPermissionTypeInfo.wsdlName);
   EXPECT_STREQ("jex.version.version1", gJexFaultNoPermissionTypeInfo.version);
   const Morvik::DataTypeDescriptor& d = gJexFaultNoPermissionDescriptor;
   EXPECT_EQ(&Morvik::Fault::gIdlexFaultSecurityErrorTypeInfo, d.baseTypeInfo);
   EXPECT_STREQ("object", d.properties[0].name);
   EXPECT_EQ(&Morvik::gIdlexManagedObjectTypeInfo, d.properties[0].typeInfo);
   EXPECT_EQ(0u, d.properties[0].flags);
   EXPECT_STREQ("privilegeId", d.properties[1].name);
   EXPECT_EQ(&Morvik::gStringTypeInfo, d.properties[1].typeInfo);
   EXPECT_EQ(nullptr, d.properties[2].name);
   EXPECT_EQ(0xFFFFFFFFu, d.properties[2].flags);

   Morvik::DataObjectType* type = Morvik::GetTypeHelper<NoPermission, Morvik::DataObjectType>();
   EXPECT_EQ(Morvik::GetType<NoPermission>(), type);
   EXPECT_EQ(Morvik::GetType<Morvik::Fault::SecurityError>(), type->GetBaseType());
   Morvik::DataPropertyList properties;
   type->GetProperties(properties);
   std::vector<std::string> names;
   for (const auto& property : properties) names.push_back(property->GetName());
   EXPECT_EQ((std::vector<std::string>{"dynamicType", "dynamicProperty", "faultCause",
                                       "faultMessage", "object", "privilegeId"}),
             names);
   Ref<Morvik::DataObject> made;
   type->CreateInstance(made);
   EXPECT_EQ(type, made->GetDataType());
   Ref<Morvik::Any> array;
   type->CreateArray(array);
   EXPECT_NE(nullptr, dynamic_cast<Morvik::DataArray<NoPermission>*>(array.Get()));
}

TEST_F(NoPermissionTest, ItsAccessorsByIndex) {
   const Morvik::DataTypeDescriptor& d = gJexFaultNoPermissionDescriptor;
   Ref<NoPermission> fault = new NoPermission();
   EXPECT_FALSE(d.isSet(fault.Get(), 0));
   EXPECT_TRUE(d.isSet(fault.Get(), 1));
   Ref<Morvik::MoRef> object = NewMoRef("vm-3");
   Morvik::Any* in = object.Get();
   d.set(fault.Get(), 0, &in);
   EXPECT_TRUE(d.isSet(fault.Get(), 0));
   Ref<Morvik::Any> out;
   d.get(fault.Get(), 0, &out);
   EXPECT_EQ(object.Get(), out.Get());
   Ref<Morvik::Any> text = new Morvik::Primitive<std::string>("vm-3");
   in = text.Get();
   EXPECT_THROW(d.set(fault.Get(), 0, &in), Fundix::TypeMismatchException);
   EXPECT_EQ(object.Get(), fault->GetObject());
   std::string privilege = "Host.Config";
   d.set(fault.Get(), 1, &privilege);
   std::string read;
   d.get(fault.Get(), 1, &read);
   EXPECT_EQ("Host.Config", read);
   d.reset(fault.Get(), 0);  // both properties are required
   EXPECT_EQ(object.Get(), fault->GetObject());
}

TEST_F(NoPermissionTest, CopiesComparisonAndMemory) {
   auto bytes = [](size_t n) { return n; };
   Ref<Morvik::MoRef> object = NewMoRef("vm-3");
   Ref<NoPermission> fault = new NoPermission(object.Get(), std::string(100, 'p'));
   Ref<NoPermission> copy = Morvik::Narrow<NoPermission>(Ref<Morvik::Any>(fault->Clone()).Get());
   EXPECT_EQ(object.Get(), copy->GetObject());
   EXPECT_TRUE(fault->IsEqual(copy.Get(), false));
   copy->SetObject(NewMoRef("vm-4").Get());
   EXPECT_FALSE(fault->IsEqual(copy.Get(), false));
   copy->SetObject(nullptr);
   // The reference is required: unset differs even when unset values are ignored.
   EXPECT_FALSE(fault->IsEqual(copy.Get(), true));

   Ref<Morvik::Fault::SecurityError> base = new Morvik::Fault::SecurityError();
   EXPECT_EQ(sizeof(NoPermission) - sizeof(Morvik::Fault::SecurityError) +
                base->GetMemSize(bytes) + object->GetMemSize(bytes) +
                Morvik::AllocatedCapacity(fault->GetPrivilegeId()),
             fault->GetMemSize(bytes));
   std::unique_ptr<Morvik::MethodFault::Exception> heap(fault->NewException());
   EXPECT_NE(nullptr, dynamic_cast<NoPermission::Exception*>(heap.get()));
   EXPECT_STREQ("jex.fault.NoPermission", heap->what());
}

}  // namespace
}  // namespace Jex::Fault
