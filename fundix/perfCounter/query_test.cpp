/*
 * Runs queries against a real registry whose groups are answered by a small test publisher with
 * predictable values. The tests cover what each kind of query selects, the values and metadata in
 * the results, and the state machine, both driven by Execute and step by step. The rest covers
 * options, failing publishers, invalid patterns and how a query leaves the registry's list. Where
 * a test expects an exception, it often checks as well that the lock was released or that the
 * results stayed as they were.
 */
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/perfCounter/queryImpl.h"
#include "fundix/perfCounter/rwHold.h"

namespace Fundix::PerfCounter {
namespace {

// Reports base, base + 1, ... for the requested counters, or fails.
class ListPublisher : public GroupPublisher, public ObjectImpl {
public:
   explicit ListPublisher(int64_t base) : _base(base) {}
   void Publish(const MetadataList& counters, CounterValueList& values) override {
      // Counted before the failure, so a call that throws counts as well.
      ++calls;
      if (fail) {
         throw InvalidArgumentException("publisher failed");
      }
      for (size_t i = 0; i < counters.size(); ++i) {
         // A base of 100 gives three counters the values 100, 101 and 102, in the order they were
         // asked for.
         values.push_back(CounterValue{true, _base + static_cast<int64_t>(i)});
      }
   }
   bool fail = false;
   int calls = 0;

private:
   int64_t _base;
};

class QueryTest : public ::testing::Test {
protected:
   // Registers one group with a publisher of its own. The n-th call's publisher is publishers[n -
   // 1], which is how the tests reach its call count and its failure switch.
   Ref<RegistryItem> Register(std::initializer_list<const char*> names, int64_t base = 100) {
      MetadataList counters;
      for (const char* name : names) {
         counters.emplace_back(new Metadata(name, Metadata::CUMULATIVE));
      }
      Ref<ListPublisher> publisher(new ListPublisher(base));
      publishers.push_back(publisher);
      Ref<RegistryItem> item;
      registry->RegisterGroup(counters, publisher.Get(), item);
      return item;
   }
   Ref<Query> Regex(const std::string& pattern, bool caseSensitive = true) {
      Ref<Query> query;
      registry->CreateRegexQuery(pattern, caseSensitive, query);
      return query;
   }
   Ref<Query> Names(const std::vector<std::string>& names) {
      Ref<Query> query;
      registry->CreateNamesQuery(names, query);
      return query;
   }
   // The names come out in the map's byte order, where capitals sort first: /Pool/idle before
   // /pool/Running.
   static std::vector<std::string> NamesOf(const QueryResultMap& results) {
      std::vector<std::string> names;
      for (const auto& [name, result] : results) {
         names.push_back(name);
      }
      return names;
   }
   static int32_t StateOf(const Ref<Query>& query) {
      // Query is a virtual base of QueryImpl, and a static_cast cannot go down from a virtual
      // base.
      return dynamic_cast<QueryImpl*>(query.Get())->GetState();
   }

   Ref<RegistryImpl> registry{new RegistryImpl()};
   std::vector<Ref<ListPublisher>> publishers;
};

TEST_F(QueryTest, RegexSelectsByASearchAnywhereInTheName) {
   Ref<RegistryItem> a = Register({"/pool/Running"});
   Ref<RegistryItem> b = Register({"/Pool/idle"});
   // The two names differ in the case of "pool", so a case-sensitive "^/pool/" finds one and a
   // case-insensitive one both. "^idle" finds nothing because names start with a slash, the
   // "[a-z]+$" pattern rejects the capital in Running, and the empty pattern matches every name.
   struct Case {
      const char* pattern;
      bool caseSensitive;
      std::vector<std::string> names;
   } cases[] = {
      {"Run", true, {"/pool/Running"}},
      {"^/pool/", true, {"/pool/Running"}},
      {"^/pool/", false, {"/Pool/idle", "/pool/Running"}},
      {"run", true, {}},
      {"RUN", false, {"/pool/Running"}},
      {"e$", true, {"/Pool/idle"}},
      {"^idle", true, {}},
      {"/(p|P)ool/[a-z]+$", true, {"/Pool/idle"}},
      {"", true, {"/Pool/idle", "/pool/Running"}},
   };
   for (const Case& c : cases) {
      Ref<Query> query = Regex(c.pattern, c.caseSensitive);
      QueryResultMap results;
      EXPECT_EQ(static_cast<int32_t>(c.names.size()), query->Execute(results)) << c.pattern;
      EXPECT_EQ(c.names, NamesOf(results)) << c.pattern;
   }
}

TEST_F(QueryTest, ResultsCarryMetadataAndTheirGroupsValues) {
   Ref<RegistryItem> a = Register({"/A/x", "/A/y"}, 100);
   Ref<RegistryItem> b = Register({"/B/z"}, 200);
   Ref<Query> query = Regex("^/");
   QueryResultMap results;
   EXPECT_EQ(3, query->Execute(results));
   ASSERT_EQ(3u, results.size());
   // Each group's publisher is asked once, for its counters in set order;
   // match the values through the names the results carry.
   for (const auto& [name, result] : results) {
      ASSERT_NE(nullptr, result->GetMetadata());
      EXPECT_EQ(name, result->GetMetadata()->GetName());
      EXPECT_TRUE(result->GetValue().valid);
   }
   // The only counter of its group, so it gets the base value itself.
   EXPECT_EQ(200, results["/B/z"]->GetValue().value);
   EXPECT_EQ(1, publishers[0]->calls);
   EXPECT_EQ(1, publishers[1]->calls);
   // Which of x and y gets 100 depends on the addresses of their nodes, so the two values are
   // compared as a set.
   std::set<int64_t> groupA{results["/A/x"]->GetValue().value, results["/A/y"]->GetValue().value};
   EXPECT_EQ((std::set<int64_t>{100, 101}), groupA);

   const QueryResult& z = *results["/B/z"];
   // The qualified call gives the base class's text, without the metadata and value that
   // QueryResult adds around it.
   EXPECT_EQ("{ " + z.ObjectImpl::ToString() + " _metadata(" + z.GetMetadata()->ToString() +
                "), _value(200) }",
             z.ToString());
}

TEST_F(QueryTest, StateMachineFollowsTheRegistry) {
   Ref<RegistryItem> a = Register({"/A/x"});
   // /B/y is not registered yet; the query keeps the name and finds it later.
   Ref<Query> query = Names({"/A/x", "/B/y"});
   // Creating a query through the registry also lists it, which takes it out of UNINITIALIZED.
   // Nothing is selected before the first Execute.
   EXPECT_EQ(QueryImpl::INITIALIZED, StateOf(query));
   QueryResultMap results;
   EXPECT_EQ(1, query->Execute(results));
   EXPECT_EQ(QueryImpl::COMPILED, StateOf(query));

   // A compiled query does not match again.
   results.clear();
   EXPECT_EQ(1, query->Execute(results));

   // A registry change sends it back; a name registered later is found.
   Ref<RegistryItem> b = Register({"/B/y"});
   EXPECT_EQ(QueryImpl::INITIALIZED, StateOf(query));
   results.clear();
   EXPECT_EQ(2, query->Execute(results));
   EXPECT_EQ((std::vector<std::string>{"/A/x", "/B/y"}), NamesOf(results));

   // Unregistering drops the counter from the next evaluation; an earlier
   // result keeps its metadata.
   Ref<QueryResult> earlier = results["/A/x"];
   a->Unregister();
   EXPECT_EQ(QueryImpl::INITIALIZED, StateOf(query));
   results.clear();
   EXPECT_EQ(1, query->Execute(results));
   EXPECT_EQ((std::vector<std::string>{"/B/y"}), NamesOf(results));
   EXPECT_EQ("/A/x", earlier->GetMetadata()->GetName());
}

TEST_F(QueryTest, StepsOutOfOrderAreInvalidState) {
   Ref<RegistryItem> a = Register({"/A/x"});
   // Not listed by the registry: UNINITIALIZED.
   Ref<QueryImpl> loose(new NamesQueryImpl(registry.Get(), {"/A/x"}));
   QueryResultMap results;
   // A marker entry that shows whether the failing Execute touched the map.
   results["/kept"] = nullptr;
   EXPECT_THROW(loose->Execute(results), InvalidStateException);
   EXPECT_EQ(1u, results.size());
   {
      // The steps assert that the registry is locked before they look at the state, so without a
      // hold they would end the process and not throw.
      SharedHold hold(registry.Get());
      EXPECT_THROW(loose->Match(), InvalidStateException);
      EXPECT_THROW(loose->ResetSelection(), InvalidStateException);
      loose->Uninitialize();  // nothing to do
   }

   // Made before the hold below, because listing a query needs the registry exclusively.
   Ref<Query> listed = Names({"/A/x"});
   auto* query = dynamic_cast<QueryImpl*>(listed.Get());
   // Declared after listed, so it is released first; the query's destructor takes the registry
   // exclusively and could not do so under this hold.
   SharedHold hold(registry.Get());
   EXPECT_THROW(query->Compile(), InvalidStateException);   // INITIALIZED
   EXPECT_THROW(query->Evaluate(results), InvalidStateException);
   // Moves one step at a time, where Execute would go straight on to COMPILED.
   query->Match();
   EXPECT_EQ(QueryImpl::MATCHED, query->GetState());
   EXPECT_THROW(query->Match(), InvalidStateException);
   EXPECT_THROW(query->Evaluate(results), InvalidStateException);
   query->Compile();
   EXPECT_EQ(1, query->Evaluate(results));
   query->ResetSelection();
   EXPECT_EQ(QueryImpl::INITIALIZED, query->GetState());
}

TEST_F(QueryTest, NamesQueryEdges) {
   Ref<RegistryItem> a = Register({"/A/x", "/A/y"});
   struct Case {
      std::vector<std::string> names;
      std::vector<std::string> found;
   } cases[] = {
      {{}, {}},
      {{"/A/x", "/A/x"}, {"/A/x"}},  // selected once
      {{"/A/z", "/A/y"}, {"/A/y"}},  // an absent name is skipped
      {{"/A/"}, {}},                 // exact names only
      {{"/a/x"}, {}},
   };
   for (const Case& c : cases) {
      Ref<Query> query = Names(c.names);
      // The first round works out the selection and the second reuses it; both must give the same
      // answer.
      for (int round = 0; round < 2; ++round) {
         QueryResultMap results;
         // For the doubled name the selection step counts 2 matches, but Execute counts the one
         // result it makes.
         EXPECT_EQ(static_cast<int32_t>(c.found.size()), query->Execute(results));
         EXPECT_EQ(c.found, NamesOf(results));
      }
   }
}

TEST_F(QueryTest, Options) {
   Ref<RegistryItem> a = Register({"/A/x", "/A/y"});
   Ref<Query> query = Regex("/A/");
   EXPECT_TRUE(query->GetOption(Query::INCLUDE_METADATA));
   EXPECT_TRUE(query->GetOption(Query::INCLUDE_VALUES));

   query->SetOption(Query::INCLUDE_VALUES, false);
   QueryResultMap results;
   EXPECT_EQ(2, query->Execute(results));
   // With values off, the publisher is not called at all.
   EXPECT_EQ(0, publishers[0]->calls);
   for (const auto& [name, result] : results) {
      EXPECT_FALSE(result->GetValue().valid);
      // The value of a default CounterValue, which ToString prints as NaN because it is not valid.
      EXPECT_EQ(-1, result->GetValue().value);
      EXPECT_NE(std::string::npos, result->ToString().find(" _value(NaN) }")) << result->ToString();
      EXPECT_NE(nullptr, result->GetMetadata());
   }

   query->SetOption(Query::INCLUDE_VALUES, true);
   query->SetOption(Query::INCLUDE_METADATA, false);
   // Entries already in the map would stay, and the loop below would then see the old results
   // without values.
   results.clear();
   EXPECT_EQ(2, query->Execute(results));
   for (const auto& [name, result] : results) {
      EXPECT_EQ(nullptr, result->GetMetadata());
      EXPECT_TRUE(result->GetValue().valid);
   }

   // The nearest numbers on either side of the two known options, 0 and 1.
   for (int32_t option : {-1, 2}) {
      try {
         query->SetOption(option, false);
         ADD_FAILURE() << option;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ("Invalid argument", e.what());
      }
      EXPECT_THROW(query->GetOption(option), InvalidArgumentException);
   }
   // The refused calls changed neither option: metadata is still off and values are still on.
   EXPECT_FALSE(query->GetOption(Query::INCLUDE_METADATA));
   EXPECT_TRUE(query->GetOption(Query::INCLUDE_VALUES));
   EXPECT_TRUE(registry->IsUnlocked());
}

TEST_F(QueryTest, ExecutingTwiceIntoOneMapKeepsTheFirstResults) {
   Ref<RegistryItem> a = Register({"/A/x"});
   Ref<Query> query = Regex("x");
   QueryResultMap results;
   EXPECT_EQ(1, query->Execute(results));
   Ref<QueryResult> first = results["/A/x"];
   // Counts its result again although the map keeps the old one.
   EXPECT_EQ(1, query->Execute(results));
   EXPECT_EQ(1u, results.size());
   EXPECT_EQ(first.Get(), results["/A/x"].Get());
}

TEST_F(QueryTest, APublisherFailureLeavesEarlierGroupsResults) {
   Ref<RegistryItem> a = Register({"/A/x"}, 1);
   Ref<RegistryItem> b = Register({"/B/x"}, 2);
   publishers[1]->fail = true;
   Ref<Query> query = Regex("x");
   QueryResultMap results;
   EXPECT_THROW(query->Execute(results), InvalidArgumentException);
   // Holds because the group registered first is evaluated first; the results made before the
   // throw stay.
   EXPECT_EQ((std::vector<std::string>{"/A/x"}), NamesOf(results));
   // The selection is still good after a publisher fails, so a retry need not match again.
   EXPECT_EQ(QueryImpl::COMPILED, StateOf(query));
   EXPECT_TRUE(registry->IsUnlocked());

   publishers[1]->fail = false;
   results.clear();
   EXPECT_EQ(2, query->Execute(results));
   // The first counter of a group gets the base, here 2.
   EXPECT_EQ(2, results["/B/x"]->GetValue().value);
}

TEST_F(QueryTest, AnInvalidPatternListsNoQuery) {
   Ref<Query> query;
   EXPECT_THROW(registry->CreateRegexQuery("(unclosed", true, query), boost::regex_error);
   // The constructor throws before there is a query to hand out, so the caller's reference stays
   // null.
   EXPECT_TRUE(query.IsNull());
   EXPECT_TRUE(registry->IsUnlocked());
   std::string text = registry->ToString();
   // The empty list is the last 14 characters of the registry's text.
   EXPECT_EQ(" Queries = { }", text.substr(text.size() - 14));
}

TEST_F(QueryTest, AReleasedQueryUnlistsItself) {
   Ref<Query> first = Regex("a");
   Ref<Query> second = Names({"/b"});
   std::string text = registry->ToString();
   // Queries appear in the order they were made.
   EXPECT_NE(std::string::npos,
             text.find(" Queries = { " + first->ToString() + ", " + second->ToString() + "}"))
      << text;
   // Drops the last reference, and the destructor takes the query off the list; the other one
   // stays.
   first.Reset();
   text = registry->ToString();
   EXPECT_NE(std::string::npos, text.find(" Queries = { " + second->ToString() + "}")) << text;
   // Creating into a reference that holds a query releases the old one.
   registry->CreateNamesQuery({"/c"}, second);
   // The list below shows one query, so the old one left it and the new one is in its place.
   ASSERT_FALSE(second.IsNull());
   text = registry->ToString();
   EXPECT_NE(std::string::npos, text.find(" Queries = { " + second->ToString() + "}")) << text;
   second.Reset();
   text = registry->ToString();
   EXPECT_EQ(" Queries = { }", text.substr(text.size() - 14));
}

}  // namespace
}  // namespace Fundix::PerfCounter
