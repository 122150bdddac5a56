/*
 * Checks equality and diffs of property values, mostly by filling two Holder objects and comparing
 * the paths that their DiffProperties reports under the root "p"; a few tests call the functions
 * directly. The fixture registers the test types and builds the items, references and arrays.
 * Tests with many variants run over a table whose rows carry the expected outcome. Paths from
 * keyed arrays come in hash order and are compared as multisets, while the order of link keys is
 * checked on the list itself.
 */
#include "morvik/diffMoProps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fundix/main/exception.h"
#include "idlex/core/types.h"
#include "idlex/test/shapes/types.h"
#include "morvik/typeInfo.h"
#include "testing/logCapture.h"
#include "testing/morvik/testTypes.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using namespace TrevaloTesting::Shapes;

using Paths = std::multiset<std::string>;

// A multiset ignores the order but still counts, so a path reported twice fails the comparison.
Paths Set(const std::deque<std::string>& paths) { return Paths(paths.begin(), paths.end()); }

// Holder has one array property for each kind of element under test, which lets a test fill just
// the properties it needs.
class DiffTest : public testing::Test {
protected:
   // GoogleTest runs this before each test of the fixture, so the types are registered before any
   // object is built.
   void SetUp() override { TrevaloTesting::RegisterTestTypes(); }

   static Ref<Item> NewItem(const std::string& key, int count = 0) {
      Ref<Item> item = new Item();
      item->SetKey(key);
      item->SetCount(count);
      return item;
   }

   // The references share one type and differ by id, the part that element paths are made from.
   static Ref<MoRef> NewMoRef(const std::string& id) {
      return new MoRef(TrevaloTesting::TestCheckerType(), id);
   }

   // Calls must name T, as in ArrayOf<Item>({...}), because it cannot be deduced from a braced
   // list. A null Ref is appended as a null element, which the exception test relies on.
   template <class T>
   static Ref<DataArray<T>> ArrayOf(std::vector<Ref<T>> elements) {
      Ref<DataArray<T>> array = new DataArray<T>();
      for (const Ref<T>& element : elements) array->Append(element.Get());
      return array;
   }

   static Ref<Array<std::string>> Texts(std::vector<std::string> texts) {
      Ref<Array<std::string>> array = new Array<std::string>();
      array->GetVector() = texts;
      return array;
   }

   // The diff of two holders under the path "p".
   static DiffSet Diff(const Holder* a, const Holder* b) {
      // Property names follow the root, so a change in the items array shows up under p.items.
      DiffSet diffSet;
      a->DiffProperties(b, "p", diffSet);
      return diffSet;
   }
};

// Each row is one call of ArePropertiesEqual. The rows with one null side come in pairs that
// differ in a single flag or in the side that is null, to pin down which condition decides.
TEST_F(DiffTest, PropertyEqualityFollowsTheFlags) {
   Ref<Any> one = new Primitive<int>(1);
   Ref<Any> otherOne = new Primitive<int>(1);
   Ref<Any> oneLong = new Primitive<long>(1);
   Ref<Any> empty = new DataArray<Item>();
   Ref<Any> full = ArrayOf<Item>({NewItem("a")});
   // The copy is another object with the same content, so the answer has to come from comparing
   // elements, not from the identity shortcut.
   Ref<Any> fullCopy = full->Clone();
   Ref<Any> emptyInts = new Array<int>();
   Ref<Any> item = NewItem("a");
   struct Case {
      const char* what;
      // Bare pointers: the Ref variables above keep the values alive while the table is used.
      const Any* a;
      const Any* b;
      uint32_t flags;
      bool ignoreUnset;
      bool equal;
   };
   const Case cases[] = {
      {"both null", nullptr, nullptr, 0, false, true},
      {"the same object", one.Get(), one.Get(), 0, false, true},
      {"equal values", one.Get(), otherOne.Get(), 0, false, true},
      {"values of two types", one.Get(), oneLong.Get(), 0, false, false},
      {"optional, unset on b, ignored", one.Get(), nullptr, F_OPTIONAL, true, true},
      {"unset on b, ignored, not optional", one.Get(), nullptr, 0, true, false},
      {"optional, unset on b", one.Get(), nullptr, F_OPTIONAL, false, false},
      {"optional, unset on a, ignored", nullptr, one.Get(), F_OPTIONAL, true, false},
      {"absent and empty data array", nullptr, empty.Get(), F_ARRAY, false, true},
      {"empty and absent data array", empty.Get(), nullptr, F_ARRAY, false, true},
      {"absent and empty typed array", emptyInts.Get(), nullptr, F_ARRAY, false, true},
      {"absent and full array", nullptr, full.Get(), F_ARRAY, false, false},
      {"absent array without F_ARRAY", nullptr, empty.Get(), 0, false, false},
      {"a data array and its copy", full.Get(), fullCopy.Get(), F_ARRAY, false, true},
      {"a data object and null", item.Get(), nullptr, 0, false, false},
   };
   for (const Case& c : cases) {
      EXPECT_EQ(c.equal, ArePropertiesEqual(c.a, c.b, c.flags, c.ignoreUnset)) << c.what;
   }
}

// Item a exists only before, c only after, and b on both sides with count 1 and then 2. Each pair
// must give one deleted, one added and one changed path, whatever the order of the elements.
TEST_F(DiffTest, KeyedArraysMatchTheirElementsByKeyInEitherOrder) {
   Ref<Holder> before = new Holder();
   before->SetItems(ArrayOf<Item>({NewItem("a"), NewItem("b", 1)}).Get());
   Ref<Holder> after = new Holder();
   after->SetItems(ArrayOf<Item>({NewItem("b", 2), NewItem("c")}).Get());
   Ref<Holder> reordered = new Holder();
   reordered->SetItems(ArrayOf<Item>({NewItem("c"), NewItem("b", 2)}).Get());
   Ref<Holder> beforeReordered = new Holder();
   beforeReordered->SetItems(ArrayOf<Item>({NewItem("b", 1), NewItem("a")}).Get());
   // The second pair reorders the new array and the third the old one.
   for (auto [a, b] : {std::pair(before, after), std::pair(before, reordered),
                       std::pair(beforeReordered, after)}) {
      DiffSet diff = Diff(a.Get(), b.Get());
      EXPECT_EQ(Paths{"p.items[\"a\"]"}, Set(diff.deleted));
      EXPECT_EQ(Paths{"p.items[\"c\"]"}, Set(diff.added));
      // The changed property of b, not b itself.
      EXPECT_EQ(Paths{"p.items[\"b\"].count"}, Set(diff.changed));
   }
   // The copy has the same keys and counts, so each element finds its partner and nothing is left
   // to report.
   DiffSet same = Diff(before.Get(), Ref<Holder>(Narrow<Holder>(before->Clone())).Get());
   EXPECT_TRUE(same.added.empty() && same.deleted.empty() && same.changed.empty());
}

TEST_F(DiffTest, AnAbsentArrayIsAnEmptyOne) {
   Ref<Holder> absent = new Holder();
   Ref<Holder> emptied = new Holder();
   // The returned array is dropped; the call is there for what it leaves in the holder, an array
   // without elements, whereas absent has no array.
   emptied->GetItems();
   EXPECT_TRUE(absent->IsEqual(emptied.Get(), false));
   DiffSet none = Diff(absent.Get(), emptied.Get());
   EXPECT_TRUE(none.added.empty() && none.deleted.empty() && none.changed.empty());

   Ref<Holder> two = new Holder();
   two->SetItems(ArrayOf<Item>({NewItem("x"), NewItem("y")}).Get());
   // Every element of the only array present is reported by itself, in added or deleted depending
   // on its side; the property path p.items does not appear.
   DiffSet added = Diff(absent.Get(), two.Get());
   EXPECT_EQ((Paths{"p.items[\"x\"]", "p.items[\"y\"]"}), Set(added.added));
   DiffSet deleted = Diff(two.Get(), absent.Get());
   EXPECT_EQ((Paths{"p.items[\"x\"]", "p.items[\"y\"]"}), Set(deleted.deleted));
   EXPECT_TRUE(deleted.added.empty() && deleted.changed.empty());
}

// The second holder stays empty, so each element's path lands in deleted and a single diff covers
// all the forms of key.
TEST_F(DiffTest, KeysOfEachKindMakeTheirElementPaths) {
   Ref<Holder> before = new Holder();
   Ref<Holder> after = new Holder();
   Ref<Numbered> minusThree = new Numbered();
   // An integer key is written in decimal without quotes, sign included: [-3].
   minusThree->SetKey(-3);
   before->SetNumbered(ArrayOf<Numbered>({minusThree}).Get());
   Ref<Named> named = new Named();
   named->SetKey("jex.Host");
   before->SetNamed(ArrayOf<Named>({named}).Get());
   Ref<Hosted> hosted = new Hosted();
   // The key property holds a reference here, and its identifier becomes the key text; in refs
   // below, the elements are the references themselves.
   hosted->SetKey(NewMoRef("host-1").Get());
   before->SetHosted(ArrayOf<Hosted>({hosted}).Get());
   before->SetRefs(ArrayOf<MoRef>({NewMoRef("vm-2")}).Get());
   // Quotes and backslashes in a key are escaped.
   before->SetItems(ArrayOf<Item>({NewItem("say \"hi\" \\ bye")}).Get());
   DiffSet diff = Diff(before.Get(), after.Get());
   EXPECT_EQ((Paths{"p.numbered[-3]", "p.named[\"jex.Host\"]", "p.hosted[\"host-1\"]",
                    "p.refs[\"vm-2\"]", "p.items[\"say \\\"hi\\\" \\\\ bye\"]"}),
             Set(diff.deleted));
   // The input is a\b" and the result "a\\b\"": two outer quotes, and a backslash added before
   // each of the two special characters.
   EXPECT_EQ("\"a\\\\b\\\"\"", QuotePathKey("a\\b\""));
}

// The other holder is empty, which shows that keys are read even when there is nothing to match
// them with.
TEST_F(DiffTest, KeysThatCannotBeReadEndTheDiffWithAnException) {
   Ref<Holder> empty = new Holder();
   struct Case {
      const char* what;
      // A plain function pointer is enough because the lambdas in the table capture nothing.
      void (*fill)(Holder*);
      std::string message;
   };
   // The last two messages name the array path because AppendText throws them itself. The unset
   // text key fails inside the property's getter, which does not know the path, and the long key
   // is refused by GetInt.
   const Case cases[] = {
      {"a key of kind long",
       [](Holder* h) { h->SetLongKeyed(ArrayOf<LongKeyed>({new LongKeyed()}).Get()); },
       "TypeMismatchException long"},
      {"an unset optional text key",
       [](Holder* h) { h->SetMaybeKeyed(ArrayOf<MaybeKeyed>({new MaybeKeyed()}).Get()); },
       "NotInitializedException Not initialized"},
      {"an unset reference key",
       [](Holder* h) { h->SetHosted(ArrayOf<Hosted>({new Hosted()}).Get()); },
       "NotInitializedException Not initialized: p.hosted holds an element whose key is unset"},
      {"a null element",
       [](Holder* h) { h->SetItems(ArrayOf<Item>({nullptr}).Get()); },
       "NotInitializedException Not initialized: p.items holds a null element"},
   };
   for (const Case& c : cases) {
      Ref<Holder> holder = new Holder();
      c.fill(holder.Get());
      std::string thrown;
      try {
         Diff(holder.Get(), empty.Get());
         // Reached when no exception came, so a row that fails to throw is reported as "nothing"
         // instead of passing unnoticed. An exception of another type leaves the loop and fails
         // the test.
         thrown = "nothing";
      } catch (const Fundix::TypeMismatchException& e) {
         thrown = std::string("TypeMismatchException ") + e.what();
      } catch (const Fundix::NotInitializedException& e) {
         thrown = std::string("NotInitializedException ") + e.what();
      }
      EXPECT_EQ(c.message, thrown) << c.what;
   }
}

// The old array holds key a with counts 1 and 2, the new one a with count 2. Keeping the later
// element makes them equal; keeping the earlier one would report p.items["a"].count as changed.
TEST_F(DiffTest, ALaterElementWithAKeyAlreadySeenReplacesTheEarlierOne) {
   Ref<Holder> before = new Holder();
   before->SetItems(ArrayOf<Item>({NewItem("a", 1), NewItem("a", 2)}).Get());
   Ref<Holder> after = new Holder();
   after->SetItems(ArrayOf<Item>({NewItem("a", 2)}).Get());
   {
      TrevaloTesting::LogCapture log("verbose");
      DiffSet diff = Diff(before.Get(), after.Get());
      EXPECT_TRUE(diff.added.empty() && diff.deleted.empty() && diff.changed.empty());
      // The size is 1 because the second element took the place of the first instead of adding an
      // entry.
      EXPECT_NE(std::string::npos,
                log.Records().find("[verbose] [DiffArrayPropertiesInt] Duplicate in old map. "
                                   "Key: p.items[\"a\"], map-size: 1\n"));
   }
   {
      TrevaloTesting::LogCapture log("info");
      // With the sides swapped the duplicate is in the new array, where the later element wins
      // too. At level info the verbose message must not be written.
      DiffSet diff = Diff(after.Get(), before.Get());
      EXPECT_TRUE(diff.changed.empty());
      EXPECT_EQ(std::string::npos, log.Records().find("Duplicate"));
   }
}

// The elements are matched by index here, so swapping x and y makes index 0 compare x with y, and
// the whole array becomes one changed path.
TEST_F(DiffTest, UnkeyedArraysDifferAsAWhole) {
   Ref<DynamicProperty> x = new DynamicProperty("x", new Primitive<int>(1));
   Ref<DynamicProperty> y = new DynamicProperty("y", new Primitive<int>(2));
   Ref<DynamicData> before = new DynamicData();
   before->SetDynamicProperty(ArrayOf<DynamicProperty>({x, y}).Get());
   Ref<DynamicData> after = new DynamicData();
   after->SetDynamicProperty(ArrayOf<DynamicProperty>({y, x}).Get());
   DiffSet diff;
   before->DiffProperties(after.Get(), "d", diff);
   EXPECT_EQ(Paths{"d.dynamicProperty"}, Set(diff.changed));
   EXPECT_TRUE(diff.added.empty() && diff.deleted.empty());

   // Typed arrays too, and an empty one is no change from an absent one.
   Ref<Holder> paths = new Holder();
   // The holder is new, so the getter itself has to supply the array that is filled in place.
   paths->GetPaths()->GetVector().push_back("a.b");
   Ref<Holder> none = new Holder();
   DiffSet typed = Diff(paths.Get(), none.Get());
   EXPECT_EQ(Paths{"p.paths"}, Set(typed.changed));
   // The array is still there but empty, against a holder that never had one.
   paths->GetPaths()->Clear();
   EXPECT_TRUE(Diff(paths.Get(), none.Get()).changed.empty());
}

// In the first row y occurs twice before and once after, which is no difference; only x and z are
// reported. The second row shows that order does not count, and the third that a repeated new key
// is added once.
TEST_F(DiffTest, LinkKeysCompareAsSets) {
   struct Case {
      std::vector<std::string> before;
      std::vector<std::string> after;
      Paths deleted;
      Paths added;
   };
   const Case cases[] = {
      {{"x", "y", "y"}, {"y", "z"}, {"p.links[\"x\"]"}, {"p.links[\"z\"]"}},
      {{"y", "x"}, {"x", "y"}, {}, {}},
      {{}, {"b", "a", "b"}, {}, {"p.links[\"a\"]", "p.links[\"b\"]"}},
      {{"a"}, {}, {"p.links[\"a\"]"}, {}},
   };
   for (const Case& c : cases) {
      Ref<Holder> before = new Holder();
      before->SetLinks(Texts(c.before).Get());
      Ref<Holder> after = new Holder();
      after->SetLinks(Texts(c.after).Get());
      DiffSet diff = Diff(before.Get(), after.Get());
      EXPECT_EQ(c.deleted, Set(diff.deleted));
      EXPECT_EQ(c.added, Set(diff.added));
      EXPECT_TRUE(diff.changed.empty());
   }
   // Each list is in ascending byte order, a prefix first.
   DiffSet diff;
   // Unsigned comparison puts the byte C3 after the ASCII letters; compared as signed characters
   // it would come first. B (42 hex) precedes a (61 hex), and a precedes ab as its prefix.
   DiffLinkArrayProperties(nullptr, Texts({"\xC3\xA9", "ab", "a", "B"}).Get(), "l", diff);
   // Compared as a deque, not through Set, because here the order is what is tested.
   EXPECT_EQ((std::deque<std::string>{"l[\"B\"]", "l[\"a\"]", "l[\"ab\"]", "l[\"\xC3\xA9\"]"}),
             diff.added);
}

// An int value against an Item value is reported at v.value, with no paths for the members of the
// Item; the equal key k adds nothing.
TEST_F(DiffTest, ValuesOfTwoTypesDifferAtTheirPropertyOnly) {
   Ref<KeyAnyValue> before = new KeyAnyValue("k", new Primitive<int>(1));
   Ref<KeyAnyValue> after = new KeyAnyValue("k", NewItem("a").Get());
   DiffSet diff;
   before->DiffProperties(after.Get(), "v", diff);
   EXPECT_EQ(Paths{"v.value"}, Set(diff.changed));
   EXPECT_TRUE(diff.added.empty() && diff.deleted.empty());

   Ref<Holder> holder = new Holder();
   DiffSet other;
   // Here the two objects themselves differ in type. DiffProperties is called on the holder
   // directly, so its own type check must report the root path h, with no property name after it.
   holder->DiffProperties(after.Get(), "h", other);
   EXPECT_EQ(Paths{"h"}, Set(other.changed));
}

}  // namespace
}  // namespace Morvik
