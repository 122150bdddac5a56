#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/perfCounter/registryImpl.h"
#include "fundix/perfCounter/singleGroupPublisher.h"
#include "testing/logCapture.h"

namespace Fundix::PerfCounter {
namespace {

// Reports its group's values as 100, 101, ... in the requested order.
class CountingPublisher : public GroupPublisher, public ObjectImpl {
public:
   void Publish(const MetadataList& counters, CounterValueList& values) override {
      for (size_t i = 0; i < counters.size(); ++i) {
         values.push_back(CounterValue{true, 100 + static_cast<int64_t>(i)});
      }
   }
};

class FixedSource : public CounterSource, public ObjectImpl {
public:
   explicit FixedSource(int64_t value) : _value(value) {}
   CounterValue GetValue(const Metadata*) override { return CounterValue{true, _value}; }

private:
   int64_t _value;
};

MetadataList Counters(std::initializer_list<const char*> names) {
   MetadataList list;
   for (const char* name : names) {
      list.emplace_back(new Metadata(name, Metadata::CUMULATIVE));
   }
   return list;
}

class RegistryTest : public ::testing::Test {
protected:
   std::vector<std::string> List(const std::string& path, int32_t expectedCount) {
      std::vector<std::string> names{"kept"};
      EXPECT_EQ(expectedCount, registry->List(path, names)) << path;
      EXPECT_EQ("kept", names.front());  // List appends
      names.erase(names.begin());
      return names;
   }
   Ref<RegistryItem> Register(std::initializer_list<const char*> names) {
      Ref<RegistryItem> item;
      registry->RegisterGroup(Counters(names), publisher.Get(), item);
      return item;
   }

   Ref<RegistryImpl> registry{new RegistryImpl()};
   Ref<CountingPublisher> publisher{new CountingPublisher()};
};

TEST_F(RegistryTest, ListByPath) {
   Ref<RegistryItem> a = Register({"/A/x", "/A/y"});
   Ref<RegistryItem> b = Register({"/B"});
   Ref<RegistryItem> c = Register({"/A/sub/z", "/A.b", "/A/sub/w"});
   struct Case {
      const char* path;
      std::vector<std::string> names;
   } cases[] = {
      {"/", {"/A.b", "/A/", "/B"}},
      {"/A/", {"/A/sub/", "/A/x", "/A/y"}},
      {"/A/sub/", {"/A/sub/w", "/A/sub/z"}},
      {"/A/x", {"/A/x"}},
      {"/A", {}},
      {"/A/sub", {}},
      {"/C/", {}},
      {"", {}},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.names, List(c.path, static_cast<int32_t>(c.names.size()))) << c.path;
   }
}

TEST_F(RegistryTest, InvalidAndDuplicateNamesRegisterNothing) {
   Ref<RegistryItem> taken = Register({"/A/x"});
   struct Case {
      std::vector<const char*> names;
      const char* message;
      const char* warning;  // on the registry's logger, or null
   } cases[] = {
      {{"A/x"}, "Invalid argument : A/x", nullptr},
      {{"/A/"}, "Invalid argument : /A/", nullptr},
      {{"/A//x"}, "Invalid argument : /A//x", nullptr},
      {{""}, "Invalid argument : ", nullptr},
      {{"/N/1", "/N/1"}, "Already Exists", "ValidateNewCounters: Counter /N/1 added twice."},
      {{"/N/2", "/A/x"}, "Already Exists", "ValidateNewCounters: Counter /A/x exists."},
      // The first offending counter in list order decides.
      {{"/N/3", "bad", "/A/x"}, "Invalid argument : bad", nullptr},
      {{"/A/x", "bad"}, "Already Exists", "ValidateNewCounters: Counter /A/x exists."},
   };
   for (const Case& c : cases) {
      MetadataList counters;
      for (const char* name : c.names) {
         counters.emplace_back(new Metadata(name, Metadata::CUMULATIVE));
      }
      Ref<RegistryItem> item;
      auto capture = std::make_unique<TrevaloTesting::LogCapture>();
      try {
         registry->RegisterGroup(counters, publisher.Get(), item);
         ADD_FAILURE() << c.message << ": no exception";
      } catch (const Exception& e) {
         EXPECT_EQ(c.message, std::string(e.what()));
         if (c.warning != nullptr) {
            EXPECT_NE(nullptr, dynamic_cast<const AlreadyExistsException*>(&e));
         } else {
            EXPECT_NE(nullptr, dynamic_cast<const InvalidArgumentException*>(&e));
         }
      }
      std::string log = TrevaloTesting::TakeRecords(capture);
      if (c.warning != nullptr) {
         EXPECT_NE(std::string::npos, log.find(c.warning)) << log;
      } else {
         EXPECT_EQ("", log);
      }
      EXPECT_TRUE(item.IsNull());
   }
   EXPECT_EQ((std::vector<std::string>{"/A/"}), List("/", 1));
   EXPECT_EQ((std::vector<std::string>{"/A/x"}), List("/A/", 1));
   // The lock was released on every failure.
   EXPECT_TRUE(registry->IsUnlocked());
}

TEST_F(RegistryTest, ItemsUnregisterOnceAndIdsAreNotReused) {
   Ref<RegistryItem> first = Register({"/A/x"});
   first->Unregister();
   first->Unregister();  // does nothing
   EXPECT_TRUE(List("/", 0).empty());
   first.Reset();  // does not unregister twice

   // The first group got id 0; it is gone for good, and the next got id 1.
   try {
      registry->UnregisterGroup(0);
      FAIL() << "no exception";
   } catch (const NotFoundException& e) {
      EXPECT_STREQ("Object not found: UnregisterGroup: id = 0", e.what());
   }
   Ref<RegistryItem> second = Register({"/A/x"});
   EXPECT_THROW(registry->UnregisterGroup(0), NotFoundException);
   EXPECT_EQ((std::vector<std::string>{"/A/x"}), List("/A/x", 1));
   // Releasing the last reference unregisters.
   second.Reset();
   EXPECT_TRUE(List("/A/", 0).empty());
   EXPECT_THROW(registry->UnregisterGroup(1), NotFoundException);
}

TEST_F(RegistryTest, ReplacingAnItemInTheOutReferenceUnregistersTheOldGroup) {
   Ref<RegistryItem> item;
   registry->RegisterGroup(Counters({"/A/x"}), publisher.Get(), item);
   registry->RegisterGroup(Counters({"/A/y"}), publisher.Get(), item);
   EXPECT_EQ((std::vector<std::string>{"/A/y"}), List("/A/", 1));
}

TEST_F(RegistryTest, TheRegistryHoldsThePublisherWhileTheGroupIsRegistered) {
   Ref<RegistryItem> item = Register({"/A/x"});
   EXPECT_EQ(2, publisher->GetRefCount());
   item->Unregister();
   EXPECT_EQ(1, publisher->GetRefCount());
}

TEST_F(RegistryTest, SingleCounterAndItsPublisher) {
   Ref<Metadata> own(new Metadata("/S/value", Metadata::INSTANTANEOUS));
   Ref<FixedSource> source(new FixedSource(42));
   Ref<RegistryItem> item;
   registry->RegisterCounter(own.Get(), source.Get(), item);
   EXPECT_EQ((std::vector<std::string>{"/S/value"}), List("/S/value", 1));

   Ref<SingleGroupPublisher> single(new SingleGroupPublisher(own.Get(), source.Get()));
   CounterValueList values;
   single->Publish(MetadataList{own, own}, values);
   ASSERT_EQ(2u, values.size());
   EXPECT_TRUE(values[1].valid);
   EXPECT_EQ(42, values[1].value);

   // Identity, not name: an equal-named Metadata is refused; values appended
   // before the failure stay.
   Ref<Metadata> lookalike(new Metadata("/S/value", Metadata::INSTANTANEOUS));
   values.clear();
   try {
      single->Publish(MetadataList{own, lookalike}, values);
      FAIL() << "no exception";
   } catch (const InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : /S/value", e.what());
   }
   EXPECT_EQ(1u, values.size());
}

TEST_F(RegistryTest, TextForm) {
   std::string object = registry->ObjectImpl::ToString();
   EXPECT_EQ(object + " Publisher = { } CounterTree = { } Queries = { }", registry->ToString());

   MetadataList counters = Counters({"/B", "/A"});
   Ref<RegistryItem> item;
   registry->RegisterGroup(counters, publisher.Get(), item);
   std::string text = registry->ToString();
   std::ostringstream tree;
   tree << "CounterTree = { {/A => " << static_cast<const void*>(counters[1].Get()) << "}, {/B => "
        << static_cast<const void*>(counters[0].Get()) << "}}";
   EXPECT_NE(std::string::npos, text.find(tree.str())) << text;
   EXPECT_NE(std::string::npos, text.find(" Publisher = { [")) << text;
}

TEST(GetRegistryTest, OneRegistryForTheProcess) {
   Registry* registry = GetRegistry();
   ASSERT_NE(nullptr, registry);
   EXPECT_EQ(registry, GetRegistry());
   EXPECT_NE(nullptr, dynamic_cast<RegistryImpl*>(registry));
}

}  // namespace
}  // namespace Fundix::PerfCounter
