// The root faults and the core faults: exceptions, equality, copies, memory
// and their by-index accessors.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "testing/deathTest.h"
#include "testing/morvik/testTypes.h"
#include "testing/morvik/thrown.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::Literal;
using TrevaloTesting::CaughtAs;
using TrevaloTesting::ThrownMessage;

// Size function for GetMemSize that changes nothing, so the sums in the memory test can be checked
// to the byte.
size_t Bytes(size_t n) { return n; }

class FaultTest : public testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }

   // The tests here use the reference just for identity and reference counts, so the id can be any
   // text.
   static Ref<MoRef> NewMoRef(const std::string& id) {
      return new MoRef(TrevaloTesting::TestCheckerType(), id);
   }
};

TEST_F(FaultTest, HandlersCatchTheFaultsOfTheirClassAndBelow) {
   // Throw is called through a Ref to the base class, so these checks show that the exception's
   // class follows the fault's real class. The Ref is gone once the exception leaves the lambda;
   // the exception keeps the fault alive by its own reference.
   auto hostNotReachable = [] { Ref<MethodFault>(new Fault::HostNotReachable())->Throw(); };
   auto invalidType = [] { Ref<MethodFault>(new Fault::InvalidType())->Throw(); };
   auto invalidProperty = [] { Ref<MethodFault>(new Core::InvalidProperty())->Throw(); };
   EXPECT_TRUE(CaughtAs<Fault::HostNotReachable::Exception>(hostNotReachable));
   EXPECT_TRUE(CaughtAs<Fault::HostCommunication::Exception>(hostNotReachable));
   // HostNotConnected is a sibling under HostCommunication rather than a base of HostNotReachable,
   // so its handler must not match.
   EXPECT_FALSE(CaughtAs<Fault::HostNotConnected::Exception>(hostNotReachable));
   EXPECT_TRUE(CaughtAs<RuntimeFault::Exception>(hostNotReachable));
   EXPECT_TRUE(CaughtAs<Fault::InvalidRequest::Exception>(invalidType));
   EXPECT_FALSE(CaughtAs<Fault::MethodNotFound::Exception>(invalidType));
   EXPECT_TRUE(CaughtAs<Core::InvalidProperty::Exception>(invalidProperty));
   // InvalidProperty derives from MethodFault directly. A handler for RuntimeFault lets it pass,
   // so code that must stop both kinds has to catch MethodFault.
   EXPECT_FALSE(CaughtAs<RuntimeFault::Exception>(invalidProperty));
   EXPECT_TRUE(CaughtAs<MethodFault::Exception>(invalidProperty));
   EXPECT_TRUE(CaughtAs<Fundix::Exception>(invalidProperty));
   EXPECT_TRUE(CaughtAs<std::exception>(invalidProperty));
}

TEST_F(FaultTest, TheMessageIsTheTypeNameAndTheFaultCarriesTheRest) {
   Ref<Fault::SystemError> fault = new Fault::SystemError("disk full");
   // Both the reason and the message are filled in, to show that what() contains neither: it gives
   // the type name alone, and details have to be read from the fault.
   fault->message = "diagnostic";
   try {
      fault->Throw();
   } catch (const MethodFault::Exception& e) {
      EXPECT_STREQ("idlex.fault.SystemError", e.what());
      EXPECT_EQ(fault.Get(), e.GetFault());
      // The handler sees the base class, whose GetFault returns a MethodFault. The cast reaches
      // the typed GetFault and with it GetReason; an exception of the wrong class would raise
      // std::bad_cast here.
      EXPECT_EQ("disk full", dynamic_cast<const Fault::SystemError::Exception&>(e)
                                .GetFault()
                                ->GetReason());
   }
   struct Case {
      std::function<void()> throw_;
      const char* message;
   };
   // Most rows throw an exception built from the fault's own arguments, without a fault object
   // made first. The last row shows that the type name need not mirror the C++ namespace: a class
   // in Core reports idlex.query.
   const Case cases[] = {
      {[] { throw Fault::SystemError::Exception("why"); }, "idlex.fault.SystemError"},
      {[] { throw Fault::InvalidRequest::Exception(); }, "idlex.fault.InvalidRequest"},
      {[] { throw Fault::InvalidArgument::Exception(Optional<PropertyPath>("config.host")); },
       "idlex.fault.InvalidArgument"},
      {[] { throw Fault::MethodNotFound::Exception(nullptr, "reboot"); },
       "idlex.fault.MethodNotFound"},
      {[] { throw MethodFault::Exception(); }, "idlex.MethodFault"},
      {[] { throw RuntimeFault::Exception(); }, "idlex.RuntimeFault"},
      {[] { Ref<MethodFault>(new Core::InvalidCollectorVersion())->Throw(); },
       "idlex.query.InvalidCollectorVersion"},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.message, ThrownMessage<MethodFault::Exception>(c.throw_));
   }
   // The constructor arguments of an exception end up in the fault it creates, where a handler can
   // read them. A null receiver is accepted and comes back as null.
   try {
      throw Fault::InvalidArgument::Exception(Optional<PropertyPath>("config.host"));
   } catch (const Fault::InvalidArgument::Exception& e) {
      EXPECT_EQ("config.host", e.GetFault()->GetInvalidProperty().GetValue());
   }
   try {
      throw Fault::MethodNotFound::Exception(nullptr, "reboot");
   } catch (const Fault::MethodNotFound::Exception& e) {
      EXPECT_EQ("reboot", e.GetFault()->GetMethod());
      EXPECT_EQ(nullptr, e.GetFault()->GetReceiver());
   }
}

TEST_F(FaultTest, CopiesOfAnExceptionShareTheirFault) {
   Ref<MethodFault> fault = new Fault::NotSupported();
   // NewException hands over a bare pointer that the caller must delete. The new exception has the
   // fault's concrete class and holds one reference, which with the local Ref makes 2.
   std::unique_ptr<MethodFault::Exception> fresh(fault->NewException());
   EXPECT_NE(nullptr, dynamic_cast<Fault::NotSupported::Exception*>(fresh.get()));
   EXPECT_EQ(2, fault->GetRefCount());
   try {
      fresh->Throw();
   } catch (const MethodFault::Exception& caught) {
      // Read at run time instead of being written as a number, because the exception in flight
      // holds a reference besides those of the local Ref and fresh. Cloning must add exactly one.
      int32_t count = fault->GetRefCount();
      std::unique_ptr<MethodFault::Exception> clone(caught.Clone());
      EXPECT_EQ(count + 1, fault->GetRefCount());
      EXPECT_EQ(caught.GetFault(), clone->GetFault());
      // The fault is shared, not copied, so a change made through one exception shows in the
      // others.
      clone->GetFault()->message = "seen by every copy";
      EXPECT_EQ("seen by every copy", caught.GetFault()->message);
      // The clone is held through the base class but still throws as NotSupported.
      EXPECT_TRUE(CaughtAs<Fault::NotSupported::Exception>([&] { clone->Throw(); }));
   }
   // The clone and the caught exception ended with the handler. Dropping fresh leaves the local
   // Ref as sole owner, so a count above 1 would mean a leaked reference.
   fresh.reset();
   EXPECT_EQ(1, fault->GetRefCount());
}

TEST_F(FaultTest, EqualityOfFaults) {
   Ref<Fault::SystemError> a = new Fault::SystemError();
   Ref<Fault::SystemError> b = new Fault::SystemError();
   Ref<Fault::InvalidArgument> invalid = new Fault::InvalidArgument();
   EXPECT_TRUE(a->IsEqual(b.Get(), false));
   // Another fault class, or null below, simply compares unequal; an object that is no fault at
   // all makes IsEqual throw.
   EXPECT_FALSE(a->IsEqual(invalid.Get(), false));
   EXPECT_FALSE(Ref<MethodFault>(new Fault::SecurityError())
                   ->IsEqual(Ref<Any>(new Fault::NotSupported()).Get(), false));
   EXPECT_FALSE(a->IsEqual(nullptr, false));
   Ref<DynamicData> notAFault = new DynamicData();
   // The text holds mangled names of pointer types, so it depends on the Itanium C++ ABI: PK
   // stands for pointer to const, and 11 and 3 are the lengths of MethodFault and Any.
   EXPECT_EQ("Type Mismatch: expected: PKN6Morvik11MethodFaultE, found: PKN6Morvik3AnyE",
             ThrownMessage<Fundix::TypeMismatchException>(
                [&] { a->IsEqual(notAFault.Get(), false); }));
   b->message = "other";
   EXPECT_FALSE(a->IsEqual(b.Get(), false));

   // An unset optional path is forgiven only on the other side.
   Ref<Fault::InvalidArgument> set = new Fault::InvalidArgument(Optional<PropertyPath>("a.b"));
   // The left side has the path a.b and the right side has none, which passes only with
   // ignoreUnset. With the sides swapped, as in the third check, the flag does not help.
   EXPECT_TRUE(set->IsEqual(invalid.Get(), true));
   EXPECT_FALSE(set->IsEqual(invalid.Get(), false));
   EXPECT_FALSE(invalid->IsEqual(set.Get(), true));

   // The cause counts as required, whatever ignoreUnset says.
   Ref<Fault::SystemError> withCause = new Fault::SystemError();
   withCause->SetFaultCause(Ref<MethodFault>(new Fault::NotImplemented()).Get());
   EXPECT_FALSE(withCause->IsEqual(Ref<Any>(new Fault::SystemError()).Get(), true));

   Ref<Core::InvalidProperty> name = new Core::InvalidProperty();
   name->SetName("config.name");
   Ref<Core::InvalidProperty> sameName = new Core::InvalidProperty();
   sameName->SetName("config.name");
   Ref<Core::InvalidProperty> otherName = new Core::InvalidProperty();
   // Same length as config.name and different in the last letter alone, so comparing lengths or a
   // prefix would not tell them apart.
   otherName->SetName("config.nama");
   EXPECT_TRUE(name->IsEqual(sameName.Get(), false));
   EXPECT_FALSE(name->IsEqual(otherName.Get(), false));
}

TEST_F(FaultTest, CopiesOfAFaultAreDeepButShareReferences) {
   Ref<Fault::SystemError> fault = new Fault::SystemError("r");
   fault->SetFaultCause(Ref<MethodFault>(new Fault::InvalidRequest()).Get());
   fault->GetFaultMessage()->Append(Ref<LocalizableMessage>(new LocalizableMessage()).Get());
   // The copy must be equal in content yet own its parts: the cause and the entries of the message
   // array are separate objects.
   Ref<Fault::SystemError> copy = Narrow<Fault::SystemError>(Ref<Any>(fault->Clone()).Get());
   EXPECT_NE(fault->GetFaultCause(), copy->GetFaultCause());
   EXPECT_TRUE(fault->GetFaultCause()->IsEqual(copy->GetFaultCause(), false));
   EXPECT_NE(fault->GetFaultMessage()->GetAt(0), copy->GetFaultMessage()->GetAt(0));
   EXPECT_EQ("r", copy->GetReason());
   EXPECT_TRUE(fault->IsEqual(copy.Get(), false));

   Ref<MoRef> receiver = NewMoRef("checker-1");
   Ref<Fault::MethodNotFound> notFound = new Fault::MethodNotFound(receiver.Get(), "m");
   Ref<Any> notFoundCopy = notFound->Clone();
   EXPECT_EQ(receiver.Get(), Narrow<Fault::MethodNotFound>(notFoundCopy.Get())->GetReceiver());
   // The three holders are the local Ref, the original fault and its copy. A managed object
   // reference is shared by copies, while a nested fault is cloned, as the next case shows.
   EXPECT_EQ(3, receiver->GetRefCount());

   Ref<Fault::UnexpectedFault> unexpected = new Fault::UnexpectedFault();
   unexpected->SetFault(Ref<MethodFault>(new Fault::SystemError("inner")).Get());
   Ref<Any> unexpectedCopy = unexpected->Clone();
   MethodFault* inner = Narrow<Fault::UnexpectedFault>(unexpectedCopy.Get())->GetFault();
   EXPECT_NE(unexpected->GetFault(), inner);
   EXPECT_TRUE(unexpected->GetFault()->IsEqual(inner, false));
}

TEST_F(FaultTest, MemorySizeCountsTextsButNotTypeNames) {
   Ref<Fault::UnexpectedFault> unexpected = new Fault::UnexpectedFault();
   size_t before = unexpected->GetMemSize(Bytes);
   // The 500 characters leave the size unchanged: the fault name is a type name and is not counted
   // as text owned by the fault.
   unexpected->SetFaultName(std::string(500, 'n'));
   EXPECT_EQ(before, unexpected->GetMemSize(Bytes));

   Ref<Fault::SystemError> error = new Fault::SystemError();
   size_t bare = error->GetMemSize(Bytes);
   // A fresh fault counts as its bare object size, so nothing on the heap is included yet.
   EXPECT_EQ(sizeof(Fault::SystemError), bare);
   error->SetReason(std::string(500, 'r'));
   // The text is long enough to need its own allocation. The expected growth is the allocated
   // capacity, not 500, because a string may reserve more than its length.
   EXPECT_EQ(bare + AllocatedCapacity(error->GetReason()), error->GetMemSize(Bytes));
   error->message = std::string(300, 'm');
   Ref<MethodFault> cause = new Fault::NotImplemented();
   error->SetFaultCause(cause.Get());
   // The parts add up: object, reason, message and the full size of the cause. The cause is
   // counted whole although the local Ref holds it as well.
   EXPECT_EQ(bare + AllocatedCapacity(error->GetReason()) + AllocatedCapacity(error->message) +
                cause->GetMemSize(Bytes),
             error->GetMemSize(Bytes));
}

TEST_F(FaultTest, TheDiffOfFaultsLooksAtTheDynamicDataOnly) {
   Ref<Fault::SystemError> a = new Fault::SystemError("one");
   // The reason, the message and the cause all differ below, yet the diff stays empty. An empty
   // diff therefore does not mean that two faults are equal; IsEqual has to decide that.
   Ref<Fault::SystemError> b = new Fault::SystemError("two");
   b->message = "other";
   b->SetFaultCause(Ref<MethodFault>(new Fault::NotImplemented()).Get());
   DiffSet none;
   a->DiffProperties(b.Get(), "f", none);
   EXPECT_TRUE(none.changed.empty() && none.added.empty() && none.deleted.empty());
   b->SetDynamicType("jex.Extra");
   DiffSet typed;
   a->DiffProperties(b.Get(), "f", typed);
   EXPECT_EQ(std::deque<std::string>{"f.dynamicType"}, typed.changed);
   DiffSet classes;
   // Faults of different classes are not compared property by property: the path itself, f, is
   // reported as changed.
   a->DiffProperties(Ref<Any>(new Fault::InvalidRequest()).Get(), "f", classes);
   EXPECT_EQ(std::deque<std::string>{"f"}, classes.changed);
}

TEST_F(FaultTest, TheRootFaultsAccessorsByIndex) {
   // Index 0 is the fault cause and index 1 the array of fault messages; any other index ends the
   // process, as the death tests at the end check.
   const DataTypeDescriptor& d = gIdlexMethodFaultDescriptor;
   Ref<Fault::SystemError> fault = new Fault::SystemError();
   // isSet makes the array on a fresh fault.
   EXPECT_FALSE(d.isSet(fault.Get(), 1));
   DataArray<LocalizableMessage>* made = fault->GetFaultMessage();
   EXPECT_EQ(made, fault->GetFaultMessage());
   for (int i = 0; i < 3; i++) made->Append(Ref<Any>(new LocalizableMessage()).Get());
   EXPECT_TRUE(d.isSet(fault.Get(), 1));
   // Setting a null array empties the existing one, from three entries to none, and keeps the
   // object, so pointers such as made stay usable.
   Any* in = nullptr;
   d.set(fault.Get(), 1, &in);
   EXPECT_EQ(made, fault->GetFaultMessage());
   EXPECT_EQ(0, made->GetLength());
   EXPECT_FALSE(d.isSet(fault.Get(), 1));
   made->Append(Ref<Any>(new LocalizableMessage()).Get());
   d.reset(fault.Get(), 1);  // empties in place
   EXPECT_EQ(made, fault->GetFaultMessage());
   EXPECT_EQ(0, made->GetLength());

   Ref<Any> cause = new Fault::InvalidRequest();
   in = cause.Get();
   d.set(fault.Get(), 0, &in);
   EXPECT_TRUE(d.isSet(fault.Get(), 0));
   Ref<Any> out;
   d.get(fault.Get(), 0, &out);
   EXPECT_EQ(cause.Get(), out.Get());
   // A data object, but not a fault. The setter checks the class before it stores, so the earlier
   // cause survives the exception.
   Ref<Any> notAFault = new LocalizableMessage();
   in = notAFault.Get();
   EXPECT_THROW(d.set(fault.Get(), 0, &in), Fundix::TypeMismatchException);
   EXPECT_EQ(cause.Get(), fault->GetFaultCause());
   // Resetting the cause really drops it to null, whereas resetting the message array above keeps
   // the array object.
   d.reset(fault.Get(), 0);
   EXPECT_EQ(nullptr, fault->GetFaultCause());

   // Each accessor has its own text, and the number in it is part of the match. EXPECT_DEATH runs
   // the call in a child process, so the fault in this process is not affected.
   EXPECT_DEATH(d.get(fault.Get(), 2, &out), Literal("Not Reached: @ morvik/typeInfo:2248"));
   EXPECT_DEATH(d.set(fault.Get(), 2, &in), Literal("Not Reached: @ morvik/typeInfo:2260"));
   EXPECT_DEATH(d.isSet(fault.Get(), 2), Literal("Not Reached: @ morvik/typeInfo:2272"));
   EXPECT_DEATH(d.reset(fault.Get(), -1), Literal("Not Reached: @ morvik/typeInfo:2284"));
}

TEST_F(FaultTest, TheCoreFaultsAccessorsByIndex) {
   const DataTypeDescriptor& invalidArgument = Fault::gIdlexFaultInvalidArgumentDescriptor;
   Ref<Fault::InvalidArgument> unset = new Fault::InvalidArgument(Optional<PropertyPath>());
   // A marker value: the getter must throw on an unset path. Once a path is set, the same getter
   // writes it out as a plain string.
   std::string path = "untouched";
   EXPECT_FALSE(invalidArgument.isSet(unset.Get(), 0));
   EXPECT_EQ("optional value not set", ThrownMessage<Fundix::NotInitializedException>(
                                          [&] { invalidArgument.get(unset.Get(), 0, &path); }));
   Ref<Fault::InvalidArgument> set = new Fault::InvalidArgument(Optional<PropertyPath>("a.b"));
   invalidArgument.get(set.Get(), 0, &path);
   EXPECT_EQ("a.b", path);
   invalidArgument.reset(set.Get(), 0);
   EXPECT_FALSE(invalidArgument.isSet(set.Get(), 0));

   // InvalidType made without arguments has no path either, and its index 0 fails with the same
   // text.
   Ref<Fault::InvalidType> invalidType = new Fault::InvalidType();
   EXPECT_EQ("optional value not set",
             ThrownMessage<Fundix::NotInitializedException>(
                [&] { Fault::gIdlexFaultInvalidTypeDescriptor.get(invalidType.Get(), 0, &path); }));

   const DataTypeDescriptor& methodNotFound = Fault::gIdlexFaultMethodNotFoundDescriptor;
   Ref<Fault::MethodNotFound> noReceiver = new Fault::MethodNotFound(nullptr, "");
   // The receiver at index 0 counts as set only when it is not null, but the method name at index
   // 1 counts as set even when it is empty.
   EXPECT_FALSE(methodNotFound.isSet(noReceiver.Get(), 0));
   EXPECT_TRUE(methodNotFound.isSet(noReceiver.Get(), 1));
   // Starts out non-null on purpose: it can be null afterwards only if the getter wrote to it. An
   // absent receiver is read as null and does not throw as an unset path does.
   Ref<Any> receiver = NewMoRef("x");
   methodNotFound.get(noReceiver.Get(), 0, &receiver);
   EXPECT_TRUE(receiver.IsNull());

   // A class without properties: every index set, nothing changes.
   const DataTypeDescriptor& securityError = Fault::gIdlexFaultSecurityErrorDescriptor;
   Ref<Fault::SecurityError> security = new Fault::SecurityError();
   Ref<Fault::SecurityError> pristine = new Fault::SecurityError();
   std::string text = "x";
   // Includes a negative index and one far above zero. The accessors ignore the index and touch
   // neither the text nor the fault, which is compared with a pristine one afterwards.
   for (int32_t index : {-1, 0, 1, 7}) {
      EXPECT_TRUE(securityError.isSet(security.Get(), index));
      securityError.get(security.Get(), index, &text);
      securityError.set(security.Get(), index, &text);
      securityError.reset(security.Get(), index);
   }
   EXPECT_EQ("x", text);
   EXPECT_TRUE(security->IsEqual(pristine.Get(), false));
   // The index is ignored but the object's class is not: a fault of another class is refused even
   // though there is no property to read.
   EXPECT_THROW(securityError.isSet(Ref<DataObject>(new Fault::NotSupported()).Get(), 0),
                Fundix::TypeMismatchException);
}

}  // namespace
}  // namespace Morvik
