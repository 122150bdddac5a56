// Link resolution over graphs of test.links types: a recording handler shows
// every report in order; the panic handler is seen dying with its lines.
#include "morvik/link.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idlex/test/links/types.h"
#include "morvik/type.h"
#include "testing/logCapture.h"
#include "testing/morvik/testTypes.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::Links::Graph;
using TrevaloTesting::Links::Node;
using TrevaloTesting::Links::Other;
using TrevaloTesting::Links::SpecialNode;

// Writes each report as one line.
class RecordingHandler : public LinkErrorHandler {
public:
   void UnsetKey(const Any*, const DataField* field, const DataObject* linkable) override {
      Add("UnsetKey " + field->GetName() + " " + Name(linkable));
   }
   void EmptyKey(const Any*, const DataField* field, const DataObject* linkable) override {
      Add("EmptyKey " + field->GetName() + " " + Name(linkable));
   }
   void DuplicateKey(const Any*, const std::string& key, const DataField* field,
                     const DataObject* linkable, const DataObject* existing) override {
      Add("DuplicateKey " + key + " " + field->GetName() + " " + Name(linkable) +
          (existing == first ? " first" : " other"));
   }
   void EmptyLink(const Any*, const DataField* field, int32_t arrayIndex) override {
      Add("EmptyLink " + field->GetName() + " " + std::to_string(arrayIndex));
   }
   void UnresolvedLink(const Any*, const std::string& key, int32_t arrayIndex) override {
      Add("UnresolvedLink '" + key + "' " + std::to_string(arrayIndex));
   }
   void TypeMismatch(const Any*, const Type* expected, const DataObject* linkable,
                     int32_t arrayIndex) override {
      Add("TypeMismatch " + expected->GetName() + " " + Name(linkable) + " " +
          std::to_string(arrayIndex));
   }

   std::vector<std::string> reports;
   const DataObject* first = nullptr;

private:
   static std::string Name(const DataObject* o) { return o->GetType()->GetName(); }
   void Add(const std::string& line) { reports.push_back(line); }
};

class LinkTest : public ::testing::Test {
protected:
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }

   std::vector<std::string> Check(Any* root) {
      handler.reports.clear();
      ResolveLinks(root, &handler);
      return handler.reports;
   }

   RecordingHandler handler;
};

template <class T>
Ref<T> Keyed(const Morvik::Optional<std::string>& key) {
   Ref<T> object = new T();
   object->SetKey(key);
   return object;
}

Ref<DataArray<Node>> NodeList(std::initializer_list<Ref<Node>> nodes) {
   Ref<DataArray<Node>> list = new DataArray<Node>();
   for (const Ref<Node>& node : nodes) {
      list->Append(node.Get());
   }
   return list;
}

Ref<Array<std::string>> Keys(std::initializer_list<std::string> keys) {
   Ref<Array<std::string>> list = new Array<std::string>();
   for (const std::string& key : keys) {
      list->GetVector().push_back(key);
   }
   return list;
}

using Reports = std::vector<std::string>;

TEST_F(LinkTest, SoundGraphsResolveSilently) {
   // Links met before and after the linkables they name, in arrays and
   // nested graphs; a link to a base type takes a derived linkable; a link
   // whose target is no data-object type takes any linkable.
   Ref<Graph> root = Keyed<Graph>(std::string("root"));
   Ref<Node> special = Keyed<SpecialNode>(std::string("s"));
   root->SetNodes(NodeList({Keyed<Node>(std::string("a")), special}).Get());
   Ref<DataArray<Other>> others = new DataArray<Other>();
   others->Append(Keyed<Other>(std::string("o")).Get());
   root->SetOthers(others.Get());
   root->SetFirst(std::string("c"));  // in the nested graph, met later
   root->SetMany(Keys({"a", "s", "c"}).Get());
   root->SetSpecial(std::string("s"));
   root->SetLoose(std::string("o"));
   Ref<Graph> sub = new Graph();
   sub->SetSingle(Keyed<Node>(std::string("c")).Get());
   sub->SetFirst(std::string("a"));
   root->SetSub(sub.Get());
   EXPECT_EQ(Check(root.Get()), Reports{});

   // Nothing to check at all; the root is never a linkable and a text at
   // the root never a link.
   EXPECT_EQ(Check(Keyed<Node>(std::string("")).Get()), Reports{});
   Ref<Any> text = new Primitive<std::string>("");
   EXPECT_EQ(Check(text.Get()), Reports{});
   Ref<Graph> self = Keyed<Graph>(std::string("me"));
   self->SetFirst(std::string("me"));
   EXPECT_EQ(Check(self.Get()), (Reports{"UnresolvedLink 'me' -1"}));
}

TEST_F(LinkTest, DefectsInWalkOrderThenInLinkOrder) {
   Ref<Graph> root = new Graph();
   Ref<Node> a = Keyed<Node>(std::string("a"));
   handler.first = a.Get();
   root->SetNodes(NodeList({a, Keyed<Node>(std::string("a")), Keyed<Node>(Optional<std::string>()),
                            Keyed<Node>(std::string(""))})
                     .Get());
   Ref<DataArray<Other>> others = new DataArray<Other>();
   others->Append(Keyed<Other>(std::string("o")).Get());
   root->SetOthers(others.Get());
   root->SetFirst(std::string("o"));            // an unrelated type
   root->SetMany(Keys({"a", "zz", ""}).Get());  // unknown, then empty third
   root->SetSpecial(std::string("a"));          // a base type's linkable
   root->SetLoose(std::string("nowhere"));
   root->SetTrouble(std::string("o"));          // a data object for a fault

   EXPECT_EQ(Check(root.Get()), (Reports{
                                   "DuplicateKey a nodes test.links.Node first",
                                   "UnsetKey nodes test.links.Node",
                                   "EmptyKey nodes test.links.Node",
                                   "EmptyLink many 2",
                                   "TypeMismatch test.links.Node test.links.Other -1",
                                   "UnresolvedLink 'zz' -1",
                                   "UnresolvedLink '' -1",
                                   "TypeMismatch test.links.SpecialNode test.links.Node -1",
                                   "UnresolvedLink 'nowhere' -1",
                                   "TypeMismatch test.links.Trouble test.links.Other -1",
                                }));
}

TEST_F(LinkTest, SingleEmptyLinkHasNoPosition) {
   Ref<Graph> root = new Graph();
   root->SetFirst(std::string(""));
   EXPECT_EQ(Check(root.Get()), (Reports{"EmptyLink first -1", "UnresolvedLink '' -1"}));
}

TEST(LinkDeathTest, PanicHandlerLogsScopeAndDefectThenEnds) {
   TrevaloTesting::RegisterTestTypes();
   Ref<Graph> root = new Graph();
   root->SetNodes(NodeList({Keyed<Node>(std::string("a"))}).Get());
   root->SetMany(Keys({"a", "a", ""}).Get());
   EXPECT_DEATH(
      {
         TrevaloTesting::LogToStandardError();
         PanicLinkErrorHandler handler;
         ResolveLinks(root.Get(), &handler);
      },
      "Link resolution scope:\n(.|\n)*\\(test.links.Graph\\) \\{(.|\n)*"
      "Empty link in field many\\[2\\] \\(wsdl name many, data type test.links.Node\\[\\]\\)");
}

}  // namespace
}  // namespace Morvik
