// The property collector's data types: what the data-object shape gives
// them where it depends on their property kinds.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "public/morvik/diffSet.h"

namespace {

using PC = Morvik::Core::PropertyCollector;
namespace Core = Morvik::Core;

size_t Bytes(size_t size) { return size; }

TEST(PropertyCollectorTypes, ATraversalIsASelectionWhoseNameComesFirst) {
   Fundix::Ref<PC::TraversalSpec> a = new PC::TraversalSpec();
   Fundix::Ref<PC::TraversalSpec> b = new PC::TraversalSpec();
   a->SetName(std::string("one"));
   a->SetPath("childEntity");
   b->SetName(std::string("two"));
   b->SetPath("vmFolder");
   Morvik::DiffSet diff;
   a->DiffProperties(b.Get(), "spec", diff);
   EXPECT_EQ((std::deque<std::string>{"spec.name", "spec.path"}), diff.changed);
   EXPECT_FALSE(a->IsEqual(b.Get(), false));
   Fundix::Ref<PC::TraversalSpec> copy = Morvik::Narrow<PC::TraversalSpec>(a->Clone());
   EXPECT_TRUE(copy->IsEqual(a.Get(), false));
   EXPECT_EQ("one", copy->GetName().GetValue());

   Fundix::Ref<PC::WaitOptions> w1 = new PC::WaitOptions();
   Fundix::Ref<PC::WaitOptions> w2 = new PC::WaitOptions();
   w1->SetMaxWaitSeconds(1);
   w1->SetMaxObjectUpdates(2);
   Morvik::DiffSet waits;
   w1->DiffProperties(w2.Get(), "o", waits);
   EXPECT_EQ((std::deque<std::string>{"o.maxWaitSeconds", "o.maxObjectUpdates"}), waits.changed);
}

TEST(PropertyCollectorTypes, TheTypeTextIsNotCounted) {
   Fundix::Ref<PC::PropertySpec> empty = new PC::PropertySpec();
   Fundix::Ref<PC::PropertySpec> named = new PC::PropertySpec();
   named->SetTypeName(std::string(200, 'x'));
   EXPECT_EQ(empty->GetMemSize(Bytes), named->GetMemSize(Bytes));
}

TEST(PropertyCollectorTypes, ByIndexAccess) {
   const Morvik::DataTypeDescriptor& filterSpec = Core::gIdlexQueryPropertyCollectorFilterSpecDescriptor;
   Fundix::Ref<PC::FilterSpec> spec = new PC::FilterSpec();
   // An empty required array reports unset; reset leaves a required one.
   EXPECT_FALSE(filterSpec.isSet(spec.Get(), 0));
   spec->GetPropSet()->Append(Fundix::Ref<PC::PropertySpec>(new PC::PropertySpec()).Get());
   filterSpec.reset(spec.Get(), 0);
   EXPECT_EQ(1, spec->GetPropSet()->GetLength());
   EXPECT_TRUE(filterSpec.isSet(spec.Get(), 0));

   // An unset optional value: get throws and leaves out alone.
   Fundix::Ref<PC::WaitOptions> wait = new PC::WaitOptions();
   int out = 7;
   EXPECT_FALSE(Core::gIdlexQueryPropertyCollectorWaitOptionsDescriptor.isSet(wait.Get(), 0));
   try {
      Core::gIdlexQueryPropertyCollectorWaitOptionsDescriptor.get(wait.Get(), 0, &out);
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::NotInitializedException& e) {
      EXPECT_STREQ("optional value not set", e.what());
   }
   EXPECT_EQ(7, out);

   // An unset optional text says "Not initialized"; once set, get copies it.
   Fundix::Ref<PC::RetrieveResult> result = new PC::RetrieveResult();
   const Morvik::DataTypeDescriptor& retrieve = Core::gIdlexQueryPropertyCollectorRetrieveResultDescriptor;
   std::string token = "old";
   try {
      retrieve.get(result.Get(), 0, &token);
      ADD_FAILURE() << "no exception";
   } catch (const Fundix::NotInitializedException& e) {
      EXPECT_STREQ("Not initialized", e.what());
   }
   const std::string given = "token-1";
   retrieve.set(result.Get(), 0, &given);
   retrieve.get(result.Get(), 0, &token);
   EXPECT_EQ("token-1", token);

   // get of an array creates it once; it stays and still reports unset.
   Fundix::Ref<PC::ObjectContent> content = new PC::ObjectContent();
   Fundix::Ref<Morvik::Any> props;
   Core::gIdlexQueryPropertyCollectorObjectContentDescriptor.get(content.Get(), 1, &props);
   ASSERT_NE(nullptr, Morvik::Narrow<Morvik::DataArray<Morvik::DynamicProperty>>(props.Get()));
   EXPECT_EQ(props.Get(), content->GetPropSet());
   EXPECT_FALSE(Core::gIdlexQueryPropertyCollectorObjectContentDescriptor.isSet(content.Get(), 1));
}

TEST(PropertyCollectorTypes, ResetAndSetReplaceTheirMembers) {
   // reset of an optional array installs a new one; a holder of the old one
   // still sees its paths.
   Fundix::Ref<PC::PropertySpec> spec = new PC::PropertySpec();
   Fundix::Ref<Morvik::Array<Morvik::PropertyPath>> paths = spec->GetPathSet();
   for (const char* path : {"name", "config", "runtime"}) {
      paths->GetVector().push_back(Morvik::PropertyPath(std::string(path)));
   }
   Core::gIdlexQueryPropertyCollectorPropertySpecDescriptor.reset(spec.Get(), 2);
   EXPECT_NE(paths.Get(), spec->GetPathSet());
   EXPECT_EQ(0, spec->GetPathSet()->GetLength());
   EXPECT_EQ(3, paths->GetLength());

   // set of a reference narrows first: a value of another class keeps the old
   // fault; null releases it.
   const Morvik::DataTypeDescriptor& missing = Core::gIdlexQueryPropertyCollectorMissingPropertyDescriptor;
   Fundix::Ref<PC::MissingProperty> property = new PC::MissingProperty();
   Fundix::Ref<Morvik::Fault::SystemError> fault = new Morvik::Fault::SystemError();
   property->SetFault(fault.Get());
   Fundix::Ref<Morvik::Any> notAFault = new Morvik::Primitive<int>(1);
   Morvik::Any* in = notAFault.Get();
   EXPECT_THROW(missing.set(property.Get(), 1, &in), Fundix::TypeMismatchException);
   EXPECT_EQ(fault.Get(), property->GetFault());
   in = nullptr;
   missing.set(property.Get(), 1, &in);
   EXPECT_EQ(nullptr, property->GetFault());
}

TEST(PropertyCollectorTypes, AFaultWithoutPropertiesIsAlwaysSet) {
   Fundix::Ref<Morvik::Fault::SecurityError> fault = new Morvik::Fault::SecurityError();
   for (int32_t index : {0, 1, 5}) {
      EXPECT_TRUE(Morvik::Fault::gIdlexFaultSecurityErrorDescriptor.isSet(fault.Get(), index));
   }
}

}  // namespace
