/*
 * Drives request contexts through their public interface: adding, removing and clearing values,
 * setting authentication information, merging over a base, the lock checks of the ...Locked reads,
 * and use by several threads. The table-driven tests build fresh contexts, run a few steps and
 * compare the single line that State makes of the whole context, so a step that disturbs some
 * other part of the state fails too. Refused calls are checked twice, by the exception's message
 * and by what the context or result holds afterwards. Broken caller obligations end the process
 * instead of throwing and therefore have a death test.
 */
#include "morvik/requestContext.h"

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fundix/main/exception.h"
#include "public/morvik/Primitive.h"
#include "testing/deathTest.h"
#include "testing/morvik/thrown.h"

namespace Morvik {
namespace {

using Fundix::Ref;
using TrevaloTesting::ThrownMessage;

// Every call makes a new object. Tests pass Int(1).Get() straight to SetValue: the temporary Ref
// lives until the end of that statement, and from then on the context's own reference keeps the
// value alive.
Ref<Any> Int(int value) { return new Primitive<int>(value); }

// Nothing here signs with this key. State only reports whether a key is present, so three bytes
// are enough.
Ref<Fundix::Crypto::PrivateKey> Key() {
   const uint8_t bytes[] = {1, 2, 3};
   Ref<Fundix::Crypto::PrivateKey> key;
   Fundix::Crypto::CreatePrivateKey(bytes, sizeof bytes, key);
   return key;
}

// kind is what GetConfirmationKind returns later and so the number State prints in token[...]: 1
// for HOLDER_OF_KEY, while 2 serves as the kind that needs no key.
std::shared_ptr<const SamlToken> Token(int32_t kind) {
   return std::make_shared<const SamlToken>(
      kind, "<saml2:Assertion xmlns:saml2=\"urn:oasis:names:tc:SAML:2.0:assertion\" ID=\"_a1\"/>");
}

Ref<RequestContext> NewContext() {
   Ref<RequestContext> context;
   CreateRequestContext(nullptr, context);
   return context;
}

// The whole state of a context in one line:
// "values[j=2 k=3] text[t] token[1] key[yes] lifetime[0]".
std::string State(RequestContext* context) {
   // The set sorts the keys, so the line does not depend on the order of insertion: k added before
   // j still gives "j=2 k=3". Each read below takes the lock separately, so the line shows one
   // state only while no other thread changes the context.
   std::set<std::string> keys;
   context->GetKeys(keys);
   std::string values;
   for (const std::string& key : keys) {
      Ref<Any> value;
      context->GetValue(key, value);
      // Every value has to be a Primitive<int>, so State suits only contexts filled through Int.
      values += (values.empty() ? "" : " ") + key + "=" +
                std::to_string(Narrow<Primitive<int>>(value.Get())->GetValue());
   }
   // One copy is taken, so token, key and lifetime belong to the same state.
   AuthnInfo authn = context->GetAuthnInfo();
   return "values[" + values + "] text[" + context->GetText() + "] token[" +
          (authn.token != nullptr ? std::to_string(authn.token->GetConfirmationKind()) : "") +
          "] key[" + (authn.signingKey.IsNull() ? "no" : "yes") + "] lifetime[" +
          std::to_string(authn.requestLifetime) + "]";
}

TEST(RequestContextTest, ValuesTextAndAuthenticationInformation) {
   struct Case {
      const char* name;
      // Returns what the last step threw ("" for nothing).
      std::function<std::string(RequestContext* context)> run;
      // The whole message, or "" when the last step must not throw.
      const char* thrown;
      // The State line after the steps. For a refused call it shows that nothing was changed.
      const char* state;
   };
   const Case cases[] = {
      {"removing an absent key", [](RequestContext* c) {
          c->SetValue("k", nullptr);
          return std::string();
       }, "", "values[] text[] token[] key[no] lifetime[0]"},
      {"adding a key twice", [](RequestContext* c) {
          c->SetValue("k", Int(1).Get());
          // k=1 in the expected state shows that the refused 2 did not replace the first value.
          return ThrownMessage<Fundix::AlreadyExistsException>(
             [&] { c->SetValue("k", Int(2).Get()); });
       }, "Already Exists", "values[k=1] text[] token[] key[no] lifetime[0]"},
      {"replacing is removing and adding", [](RequestContext* c) {
          c->SetValue("k", Int(1).Get());
          // Without this removal the next line would throw, as in the case above.
          c->SetValue("k", nullptr);
          c->SetValue("k", Int(2).Get());
          return std::string();
       }, "", "values[k=2] text[] token[] key[no] lifetime[0]"},
      {"clearing keeps text and authentication", [](RequestContext* c) {
          c->SetValue("k", Int(1).Get());
          c->SetValue("j", Int(2).Get());
          c->SetText("t");
          // The lifetime of 300 differs from the default 0, so a Clear that reset the
          // authentication information would show.
          c->SetAuthnInfo(AuthnInfo{Token(2), nullptr, 300});
          c->Clear();
          return std::string();
       }, "", "values[] text[t] token[2] key[no] lifetime[300]"},
      {"holder-of-key token with key", [](RequestContext* c) {
          // The lifetime stays 0 in the context; the 60 seconds it stands for are filled in only
          // when a header is written.
          c->SetAuthnInfo(AuthnInfo{Token(SamlToken::HOLDER_OF_KEY), Key(), 0});
          return std::string();
       }, "", "values[] text[] token[1] key[yes] lifetime[0]"},
      {"bearer token without key", [](RequestContext* c) {
          c->SetAuthnInfo(AuthnInfo{Token(2), nullptr, 0});
          return std::string();
       }, "", "values[] text[] token[2] key[no] lifetime[0]"},
      {"key without token", [](RequestContext* c) {
          c->SetAuthnInfo(AuthnInfo{nullptr, Key(), 5});
          return std::string();
       }, "", "values[] text[] token[] key[yes] lifetime[5]"},
      {"holder-of-key token without key", [](RequestContext* c) {
          // A valid token with lifetime 7 is stored first, so the refused call has something it
          // could overwrite. token[2] and lifetime[7] must both survive.
          c->SetAuthnInfo(AuthnInfo{Token(2), nullptr, 7});
          return ThrownMessage<Fundix::InvalidArgumentException>([&] {
             c->SetAuthnInfo(AuthnInfo{Token(SamlToken::HOLDER_OF_KEY), nullptr, 0});
          });
       }, "Invalid argument : Incomplete AuthnInfo: a Signing Key must be provided with "
          "Holder-of-Key tokens",
       "values[] text[] token[2] key[no] lifetime[7]"},
   };
   for (const Case& c : cases) {
      Ref<RequestContext> context = NewContext();
      // The steps run in a statement of their own, because State below must read the context after
      // them.
      EXPECT_EQ(c.thrown, c.run(context.Get())) << c.name;
      EXPECT_EQ(c.state, State(context.Get())) << c.name;
   }
}

TEST(RequestContextTest, KeysAreAddedToTheCallersSet) {
   Ref<RequestContext> context = NewContext();
   context->SetValue("b", Int(1).Get());
   context->SetValue("a", Int(2).Get());
   context->SetValue("ab", Int(3).Get());
   // "already" is there before the call and has to be there afterwards, next to the context's
   // three keys.
   std::set<std::string> keys = {"already"};
   context->GetKeys(keys);
   EXPECT_EQ((std::set<std::string>{"a", "ab", "already", "b"}), keys);
   // Values are shared, never copied.
   Ref<Any> stored = Int(9);
   context->SetValue("shared", stored.Get());
   Ref<Any> read;
   context->GetValue("shared", read);
   // Comparing pointers tells a shared value from an equal copy.
   EXPECT_EQ(stored.Get(), read.Get());
   // read still holds the shared value here, so the null below shows that GetValue resets out for
   // an absent key instead of leaving it alone.
   context->GetValue("missing", read);
   EXPECT_TRUE(read.IsNull());
}

TEST(RequestContextTest, MergeOverlaysTheContextOnItsBase) {
   struct Case {
      const char* name;
      std::function<void(RequestContext* base, RequestContext* over)> fill;
      const char* merged;
   };
   const Case cases[] = {
      {"values and text of the context win", [](RequestContext* b, RequestContext* c) {
          // k is in both contexts, so the 3 of the upper one wins; j is only in the base and keeps
          // 2. The upper context has no token, so token 2 and lifetime 30 come from the base.
          b->SetValue("k", Int(1).Get());
          b->SetValue("j", Int(2).Get());
          b->SetText("base");
          b->SetAuthnInfo(AuthnInfo{Token(2), nullptr, 30});
          c->SetValue("k", Int(3).Get());
          c->SetText("over");
       }, "values[j=2 k=3] text[over] token[2] key[no] lifetime[30]"},
      {"an empty text keeps the base's", [](RequestContext* b, RequestContext* c) {
          b->SetText("base");
          c->SetValue("k", Int(3).Get());
       }, "values[k=3] text[base] token[] key[no] lifetime[0]"},
      {"a token brings the context's authentication", [](RequestContext* b, RequestContext* c) {
          b->SetAuthnInfo(AuthnInfo{Token(2), nullptr, 30});
          // The authentication information is replaced as a whole: the 0 given here displaces the
          // base's 30 and is not taken as "not given".
          c->SetAuthnInfo(AuthnInfo{Token(SamlToken::HOLDER_OF_KEY), Key(), 0});
       }, "values[] text[base] token[1] key[yes] lifetime[0]"},
      {"a key alone does not", [](RequestContext* b, RequestContext* c) {
          b->SetAuthnInfo(AuthnInfo{Token(2), nullptr, 30});
          // The token alone decides. Without one, this key and its lifetime of 5 are both dropped.
          c->SetAuthnInfo(AuthnInfo{nullptr, Key(), 5});
       }, "values[] text[base] token[2] key[no] lifetime[30]"},
   };
   for (const Case& c : cases) {
      Ref<RequestContext> base = NewContext();
      Ref<RequestContext> over = NewContext();
      // Every base starts with this text, which is why cases that set none still expect
      // text[base].
      base->SetText("base");
      c.fill(base.Get(), over.Get());
      // Taken before the merge, to show afterwards that neither input was changed.
      std::string baseBefore = State(base.Get());
      std::string overBefore = State(over.Get());
      Ref<RequestContext> merged;
      over->Merge(base.Get(), merged);
      ASSERT_FALSE(merged.IsNull());
      EXPECT_EQ(c.merged, State(merged.Get())) << c.name;
      EXPECT_EQ(baseBefore, State(base.Get())) << c.name;
      EXPECT_EQ(overBefore, State(over.Get())) << c.name;
      EXPECT_NE(base.Get(), merged.Get());
   }
}

// A context of another class cannot be a base.
class ForeignContext : public RequestContext, public Fundix::System::LockableObjectImpl {
public:
   // Empty bodies are enough, since the object is only handed to Merge, which refuses it for its
   // class.
   void GetValue(const std::string&, Ref<Any>&) override {}
   void GetValueLocked(const std::string&, Ref<Any>&) override {}
   void SetValue(const std::string&, Any*) override {}
   void GetKeys(std::set<std::string>&) override {}
   void GetKeysLocked(std::set<std::string>&) override {}
   void SetText(const std::string&) override {}
   std::string GetText() override { return ""; }
   void SetAuthnInfo(const AuthnInfo&) override {}
   AuthnInfo GetAuthnInfo() override { return {}; }
   const AuthnInfo& GetAuthnInfoLocked() override { return _authn; }
   void Merge(RequestContext*, Ref<RequestContext>&) override {}
   void Clear() override {}

private:
   // GetAuthnInfoLocked returns a reference and so needs an object that outlives the call.
   AuthnInfo _authn;
};

TEST(RequestContextTest, MergeNeedsABaseOfItsOwnClass) {
   Ref<RequestContext> over = NewContext();
   Ref<RequestContext> foreign = new ForeignContext();
   // result starts with a context rather than null, so that "unchanged" can be told from "reset".
   Ref<RequestContext> result = NewContext();
   RequestContext* before = result.Get();
   // rfind with position 0 matches only at the start of the message, so 0 means it begins with
   // this text; what follows is left open.
   EXPECT_EQ(0u, ThrownMessage<Fundix::TypeMismatchException>([&] {
                    over->Merge(foreign.Get(), result);
                 }).rfind("Type Mismatch: expected: ", 0));
   EXPECT_EQ(before, result.Get());
}

TEST(RequestContextDeathTest, LockedReadsAndCreationCheckTheirCaller) {
   Ref<RequestContext> context = NewContext();
   Ref<Any> value;
   std::set<std::string> keys;
   // The statement runs and dies in a child process, so context is still usable here afterwards.
   EXPECT_DEATH(context->GetValueLocked("k", value),
                TrevaloTesting::Literal("\"this->IsLocked()\""));
   EXPECT_DEATH(context->GetKeysLocked(keys), TrevaloTesting::Literal("\"this->IsLocked()\""));
   Ref<RequestContext> second;
   EXPECT_DEATH(CreateRequestContext(context.Get(), second),
                TrevaloTesting::Literal("\"oldContext == __null\""));
   // Held through the guard, the locked reads are fine.
   context->SetValue("k", Int(1).Get());
   // SetValue comes before the guard because it takes the same non-recursive lock. From here to
   // the end of the test only ...Locked reads may be called on the context.
   Fundix::System::Locker hold(context.Get());
   context->GetValueLocked("k", value);
   context->GetKeysLocked(keys);
   EXPECT_FALSE(value.IsNull());
   EXPECT_EQ(1u, keys.size());
}

// Threads add and remove their own keys in one context while others merge
// it over a base that is being changed too; every merge sees one state.
TEST(RequestContextTest, MergeAndSetValueFromManyThreads) {
   Ref<RequestContext> base = NewContext();
   Ref<RequestContext> over = NewContext();
   const int kThreads = 8;
   const int kRounds = 200;
   std::latch start(kThreads);
   std::vector<std::thread> threads;
   // One slot per thread, so the threads write without a lock; the slots are read only after the
   // joins.
   std::vector<std::string> failures(kThreads);
   for (int t = 0; t < kThreads; t++) {
      threads.emplace_back([&, t] {
         // Releases all threads together, so that early ones do not finish their rounds before the
         // last is started.
         start.arrive_and_wait();
         // Each thread has its own key, because adding a key that is present throws, and an
         // exception leaving a thread would end the process.
         const std::string key = "key" + std::to_string(t);
         for (int round = 0; round < kRounds; round++) {
            if (t % 2 == 0) {
               // Threads 0 and 4 change the upper context, 2 and 6 the base; the odd ones merge.
               RequestContext* target = t % 4 == 0 ? over.Get() : base.Get();
               target->SetValue(key, Int(round).Get());
               target->SetText(key);
               target->SetValue(key, nullptr);
            } else {
               Ref<RequestContext> merged;
               over->Merge(base.Get(), merged);
               std::set<std::string> keys;
               merged->GetKeys(keys);
               for (const std::string& k : keys) {
                  Ref<Any> value;
                  merged->GetValue(k, value);
                  // merged belongs to this thread alone, so a key without a value could only come
                  // from the merge itself.
                  if (value.IsNull()) {
                     failures[t] = "key " + k + " without value";
                  }
               }
            }
         }
      });
   }
   for (std::thread& thread : threads) {
      thread.join();
   }
   for (const std::string& failure : failures) {
      EXPECT_EQ("", failure);
   }
   // GetKeys adds to the set, so one set gathers what is left in both contexts. Every writing
   // round ends by removing its key, so nothing may remain.
   std::set<std::string> left;
   base->GetKeys(left);
   over->GetKeys(left);
   EXPECT_TRUE(left.empty());
}

}  // namespace
}  // namespace Morvik
