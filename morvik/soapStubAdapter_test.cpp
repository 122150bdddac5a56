// The SOAP stub adapter against the simulated host's SOAP side: what goes on
// the wire (from the host's request records), what comes back for each kind
// of answer, closing, and the service-state pings.
#include "morvik/soapStubAdapter.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fundix/http/connectionSpec.h"
#include "fundix/http/userAgent.h"
#include "fundix/main/app.h"
#include "fundix/main/config.h"
#include "fundix/main/exception.h"
#include "public/fundix/weak.h"
#include "morvik/responseBounds.h"
#include "morvik/soapScheduledItem.h"
#include "morvik/soapScheduledItemTesting.h"
#include "testing/logCapture.h"
#include "testing/morvik/testTypes.h"
#include "testing/soapApi/soapHostTest.h"
#include "testing/soapApi/wirePeers.h"

namespace {

using Fundix::Ref;
using Morvik::SoapStubAdapter;
using TrevaloTesting::SoapApi::kLongInterval;
using TrevaloTesting::SoapApi::kNoPings;
using TrevaloTesting::SoapApi::Occurrences;
using TrevaloTesting::SoapApi::Outcome;
using TrevaloTesting::SoapApi::PoolThread;
using TrevaloTesting::SoapApi::Ping;
using TrevaloTesting::SoapApi::SoapHostTest;
using TrevaloTesting::WaitFor;
namespace Api = TrevaloTesting::SoapApi;

using SoapAdapterTest = SoapHostTest;

// Three calls go out in order, Rename, Reset, Rename, so the counts of three below cover a method
// with a result and one without. Both header lines are looked for exactly as the host's records
// spell them, JSON escapes included.
TEST_F(SoapAdapterTest, ACallReturnsItsResultAndTheRequestIsAsWritten) {
   ASSERT_TRUE(Start());
   // The three values are the blocking time-out, the ping interval and the ping time-out, in
   // microseconds where given. An empty one is resolved from the configuration or its default.
   // Pings are off here, so they don't mix with the calls being recorded.
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   EXPECT_EQ("renamed", widget->Rename("new name"));
   widget->Reset();
   EXPECT_EQ("renamed", widget->Rename("other"));

   std::string records = Records();
   EXPECT_EQ(3, Occurrences(records, R"(["Content-Type", "text/xml; charset=utf-8"])"));
   EXPECT_EQ(3, Occurrences(records, R"(["SOAPAction", "\"urn:jex25/test2.5\""])"));
   std::vector<std::string> bodies;
   // The host numbers its recorded bodies from 1, while the vector starts at 0, so bodies[0]
   // further down is the first Rename.
   for (int i = 1; i <= 3; i++) {
      bodies.push_back(Body(i));
      SCOPED_TRACE(i);
      EXPECT_EQ(Api::kEnvelopeOpening, bodies.back().substr(0, 276));
      // The closing tag is 19 characters long. Comparing the very end of the body also shows that
      // nothing follows the envelope.
      EXPECT_EQ("</soapenv:Envelope>", bodies.back().substr(bodies.back().size() - 19));
   }
   EXPECT_NE(std::string::npos, bodies[0].find("<name>new name</name>"));
   EXPECT_EQ("", Api::XmllintErrors(bodies));
   // Keep-alive: every call on one connection.
   EXPECT_EQ(1, Count("soap:connection"));
}

// Each case pairs an injected answer with the text that Outcome makes of the exception: a kind, a
// space and the message. A call that returns gives "ok " and its result instead. A declared fault
// keeps its own type, while a bare status or an unreadable body becomes InvalidResponse.
TEST_F(SoapAdapterTest, AnswersThatAreNoResultsComeBackAsTheirExceptions) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   struct Case {
      const char* fault;
      const char* outcome;
   } cases[] = {
      {R"({"fault": {"type": "Failure", "faultstring": "went wrong", "content": "<reason>r</reason>"}})",
       "Failure soaptest.Failure"},
      {R"({"status": 404})", "InvalidResponse Invalid response code: 404 Not Found"},
      {R"({"status": 503})", "InvalidResponse Invalid response code: 503 Service Unavailable"},
      {R"({"status": 500, "body": "<?xml version=\"1.0\"?>\n<a><b></a>"})",
       "InvalidResponse at line number 2, mismatched tag"},
      {R"({"status": 500, "body": "<Envelope><Header/></Envelope>"})",
       "InvalidResponse Missing Body"},
      {R"({"status": 500, "body": "<Envelope><Body><x/></Body></Envelope>"})",
       "InvalidResponse Missing Fault"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.fault);
      // The case holds only the value for the action, so the key and the outer braces are put
      // round it here: {"status": 404} becomes {"soap:Rename": {"status": 404}}.
      sim->SetFaults("h1", std::string(R"({"soap:Rename": )") + c.fault + "}");
      EXPECT_EQ(c.outcome, Outcome([&] { return widget->Rename("x"); }));
      // The adapter stays open and usable.
      sim->SetFaults("h1", "{}");
      // Clearing the fault and calling again in each round shows that one bad answer does not
      // leave the adapter in a state that spoils the next call.
      EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
   }
   // A status-200 body that is no response: the reader's text.
   sim->SetFaults("h1", R"({"soap:Rename": {"malformed": true}})");
   // A find result of 0 means the outcome starts with this text. Only the beginning is fixed, as
   // the rest is the reader's own wording.
   EXPECT_EQ(0u, Outcome([&] { return widget->Rename("x"); }).find("InvalidResponse "));
   // A dropped connection: the HTTP client's own exception.
   sim->SetFaults("h1", R"({"soap:Rename": "close"})");
   std::string dropped = Outcome([&] { return widget->Rename("x"); });
   EXPECT_EQ(0u, dropped.find("Exception Server closed connection after 0 response bytes read"))
      << dropped;
   // After a run of failures no request may remain in the adapter's table. The check waits instead
   // of looking once, so an entry that is removed shortly after the call returned does not fail
   // the test.
   EXPECT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 0; }));
}

TEST_F(SoapAdapterTest, ASlowAnswerPastTheBlockingTimeOutTimesTheCallOut) {
   ASSERT_TRUE(Start());
   // The call may take 1'000'000 microseconds, which is 1 s. The host holds its answer for 2500
   // ms, so the time-out comes first with 1.5 s to spare.
   Ref<SoapStubAdapter> adapter = NewAdapter(1'000'000, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   sim->SetFaults("h1", R"({"soap:Rename": {"delayMs": 2500, "content": "<returnval>late</returnval>"}})");
   EXPECT_EQ("Timeout Operation timed out", Outcome([&] { return widget->Rename("x"); }));
   EXPECT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 0; }));
   sim->SetFaults("h1", "{}");
   // The late answer belongs to a call that is already over. This call must get its own result and
   // not the "late" value of the earlier one.
   EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
}

// The blocking time-out bounds the whole call, the body's reading too: a
// body that trickles in ends the call when the time is up, with what the
// host dripped until then far short of the body.
TEST_F(SoapAdapterTest, ADrippedAnswerEndsWithTheBlockingTimeOut) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter(1'000'000, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   const std::string server = Narrow<Morvik::SoapStubAdapterImpl>(adapter.Get())->GetServer();
   // The answer's body is about 400 bytes: 8 s at 20 ms a drip.
   const int bodyBytes = 350;
   // The first form leaves the size of a drip to the host and the second sends one byte at a time
   // in chunks, so the time-out is tried on both ways of framing a body.
   for (const char* drip : {R"("dripMs": 20)", R"("dripMs": 20, "chunkBytes": 1)"}) {
      SCOPED_TRACE(drip);
      // The counter runs on through both rounds, so each round compares only what was added since
      // this point.
      const int before = Count("soap:drip");
      sim->SetFaults("h1", std::string(R"({"soap:Rename": {)") + drip +
                              R"(, "content": "<returnval>late</returnval>"}})");
      // The message gives the limit in seconds, the unit of the setting it names: the 1'000'000
      // microseconds passed above read as "1 s".
      EXPECT_EQ("Timeout The answer of [" + server +
                   "] was not complete within the blocking time-out of 1 s "
                   "(morvik/soapStubAdapter/blockingTimeoutSeconds)",
                Outcome([&] { return widget->Rename("x"); }));
      // The run goes on: the next call is answered on a new connection.
      sim->SetFaults("h1", "{}");
      EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
      // At 20 ms a drip, 1 s leaves time for about 50 drips, well under the 175 allowed here. A
      // call that read the body to its end would count far more.
      EXPECT_LT(Count("soap:drip") - before, bodyBytes / 2);
   }
}

// The body is bounded in size, and one text value or markup token in it:
// the reading ends soon after the bound (what the host sent shows it), and
// the failure names the bound.
TEST_F(SoapAdapterTest, AHugeOrEndlessAnswerIsRefusedAtItsBound) {
   ASSERT_TRUE(Start());
   // The blocking time-out is a full 60 s, so that a case ends at its size bound and not because
   // the time ran out.
   Ref<SoapStubAdapter> adapter = NewAdapter(60'000'000, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   const std::string server = Narrow<Morvik::SoapStubAdapterImpl>(adapter.Get())->GetServer();
   // 67108864 bytes are 64 MiB, the default bound for the whole body. No setting is changed here,
   // so the cases run against the defaults.
   const std::string tooLong = "InvalidResponse The answer of [" + server +
                               "] is longer than 67108864 bytes "
                               "(morvik/soapStubAdapter/maxResponseBytes)";
   const std::string chunked = R"(, "chunkBytes": 65536)";
   // 41943040 bytes are 40 MiB: less than the 64 MiB for a whole body but ten times the 4 MiB for
   // one text or token. A case built on this can therefore fail only at a narrower bound. The text
   // stops after "kind": and each case adds the kind and the closing brace.
   const std::string huge = R"("content": "<returnval>r</returnval>", "huge": {"bytes": 41943040, "kind": )";
   struct Case {
      std::string action;
      std::string outcome;  // its beginning
      // The allowance is the bound plus room for data already on its way when the reading stops.
      // For the endless body that is 64 MiB and 32 more. For the 40 MiB values, 32 is less than
      // the whole, so the host must have been cut off before it had sent everything.
      int mostMiB;          // what the host may have sent by then
   } cases[] = {
       {R"("endless": true)", tooLong, 96},
       {R"("endless": true)" + chunked, tooLong, 96},
       // A declared length past the bound: refused before the body is read.
       {R"("huge": {"bytes": 104857600, "kind": "text"})", tooLong, 16},
       {huge + R"("text"})" + chunked,
        "InvalidResponse XML element text exceeds configured maximum 4194304 bytes", 32},
       // A fault is a tree, whose memory is bounded before its text is.
       {huge + R"("faultstring"})" + chunked,
        "InvalidResponse at line number 4, parsing aborted (XML document takes too much memory: ",
        32},
       {huge + R"("comment"})" + chunked,
        "InvalidResponse XML markup token exceeds configured maximum 4194304 bytes", 32},
       {huge + R"("pi"})" + chunked,
        "InvalidResponse XML markup token exceeds configured maximum 4194304 bytes", 32},
       {huge + R"("attribute"})" + chunked,
        "InvalidResponse XML markup token exceeds configured maximum 4194304 bytes", 32},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.action);
      // The host's count of sent MiB is cumulative, so the difference taken after the call is this
      // case's share.
      const int before = Count("soap:MiB");
      sim->SetFaults("h1", R"({"soap:Rename": {)" + c.action + "}}");
      const std::string outcome = Outcome([&] { return widget->Rename("x"); });
      // Only the beginning is compared, because one expected text stops just before a number that
      // varies. The output of a failed check is cut to 400 characters, as the outcome could quote
      // a great deal of the answer.
      EXPECT_EQ(0u, outcome.find(c.outcome)) << outcome.substr(0, 400);
      sim->SetFaults("h1", "{}");
      EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("x"); }));
      EXPECT_LE(Count("soap:MiB") - before, c.mostMiB);
   }
}

// The bounds are settings in bytes, read where an adapter is made: -1 is no
// limit, other values below 1 are logged and the default used.
TEST_F(SoapAdapterTest, TheBoundsOfAnAnswerAreSettings) {
   // The first part calls ReadResponseLimits directly, once for each configured value. The second
   // makes an adapter with small bounds and checks each side of them with real answers.
   ASSERT_TRUE(Start());
   Ref<Fundix::Service::Config::View> root;
   Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   struct Case {
      const char* configured;  // null: absent
      int64_t expected;
      bool logged;
   } cases[] = {
      {nullptr, 67108864, false}, {"2000", 2000, false},
      {"-1", std::numeric_limits<int64_t>::max(), false},
      {"0", 67108864, true},      {"-7", 67108864, true},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.configured != nullptr ? c.configured : "absent");
      // The capture lives for one round, so the check below is about the record of this case and
      // not one left by an earlier value.
      TrevaloTesting::LogCapture log("error");
      if (c.configured != nullptr) {
         root->Set(Morvik::kMaxResponseBytesKey, c.configured);
      } else {
         root->Remove(Morvik::kMaxResponseBytesKey);
      }
      // -1 comes back as the largest int64_t, so code that compares a length with the bound needs
      // no special case for "no limit". 0 and -7 come back as the default, 67108864.
      EXPECT_EQ(c.expected, Morvik::ReadResponseLimits().maxResponseBytes);
      EXPECT_EQ(c.logged, log.Records().find("[error] morvik/soapStubAdapter/maxResponseBytes "
                                             "out of range: ") != std::string::npos)
         << log.Records();
   }
   root->Set(Morvik::kMaxResponseBytesKey, "2000");
   root->Set(Morvik::kMaxTextBytesKey, "100");
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   // Both keys are removed as soon as the adapter exists. The answers below are still held to 2000
   // and 100 bytes, which shows that the adapter keeps the values it read when it was made. It
   // also leaves the configuration clean for other tests.
   root->Remove(Morvik::kMaxResponseBytesKey);
   root->Remove(Morvik::kMaxTextBytesKey);
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   // A text of 101 bytes is one over its bound, while the whole answer stays below 2000, so it is
   // the text bound that speaks.
   sim->SetFaults("h1", R"({"soap:Rename": {"huge": {"kind": "text", "bytes": 101}}})");
   EXPECT_EQ(0u, Outcome([&] { return widget->Rename("x"); })
                    .find("InvalidResponse XML element text exceeds configured maximum 100 bytes"));
   // The comment alone has 2000 bytes and the envelope round it adds more, so this answer is over
   // the bound for the whole body.
   sim->SetFaults("h1", R"({"soap:Rename": {"huge": {"kind": "comment", "bytes": 2000}}})");
   EXPECT_NE(std::string::npos,
             Outcome([&] { return widget->Rename("x"); }).find("] is longer than 2000 bytes"));
   // The bound itself is still allowed: a text of exactly 100 bytes passes and comes back whole as
   // 100 times "x".
   sim->SetFaults("h1", R"({"soap:Rename": {"huge": {"kind": "text", "bytes": 100}}})");
   EXPECT_EQ("ok " + std::string(100, 'x'), Outcome([&] { return widget->Rename("x"); }));
}

// What the adapter logs of a host's answer is bounded: a refused answer's
// error quotes a long tag by its start and length, an error that many open
// elements make long is logged by its first 4 KiB and its length (the
// caller's exception has it whole), and a call ended by a close names a
// reference of 1 MiB by its start.
TEST_F(SoapAdapterTest, WhatIsLoggedOfAHostsAnswerIsBounded) {
   // Three long things a host or caller can supply are tried in turn: a tag name, an error text
   // and an object id. Each time the log must have the start and the full length, and stay within
   // a small size.
   ASSERT_TRUE(Start());
   // Before the adapter: its logger takes the level when it is made.
   TrevaloTesting::LogCapture log("warning");
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());

   // The name has 16384 characters. The error may quote the first 256 of them, followed by the
   // length of the whole.
   const std::string tag(16 * 1024, 't');
   sim->SetFaults("h1",
                  R"({"soap:Rename": {"content": "<returnval><)" + tag + R"(/></returnval>"}})");
   const std::string refused = Outcome([&] { return widget->Rename("x"); });
   EXPECT_EQ(0u, refused.find("InvalidResponse \nUnexpected element tag \"" +
                              std::string(256, 't') + "... (16384 bytes in all)\" seen"))
      << refused.substr(0, 1000);
   // This is the text the caller gets, not the log. At under 2048 characters it cannot contain the
   // 16384-character tag a second time in another place.
   EXPECT_LT(refused.size(), 2048u);
   std::string records = log.Records();
   EXPECT_NE(std::string::npos,
             records.find("[error] Error deserializating SOAP response body: \n--> Unexpected "
                          "element tag \"ttt"))
      << records.substr(0, 1000);
   EXPECT_LT(records.size(), 4096u);

   // A chain of data objects 100 deep whose innermost value does not convert.
   std::string chain = "<depth>x</depth>";
   // The chain is built from the inside out: each round wraps what exists in one more "next"
   // element. The value that is no number ends up innermost, so the reader has 100 nested objects
   // open when it fails.
   for (int i = 0; i < 100; i++) {
      chain = "<depth>1</depth><next>" + chain + "</next>";
   }
   sim->SetFaults("h1", R"({"soap:ListSamples": {"content": "<returnval><name>s</name>)"
                        R"(<count>1</count><color>red</color><labels>l</labels>)"
                        R"(<anything xsi:type=\"Chain\">)" +
                           chain + R"(</anything></returnval>"}})");
   // InvokeMethod is called directly and its result left untyped, as only the failure matters
   // here. Should the call succeed, the empty string returned would make the checks below fail.
   const std::string deep = Outcome([&] {
      Ref<Morvik::Any> result;
      widget->InvokeMethod(Api::WidgetMethod(Api::kListSamples), {}, result);
      return std::string();
   });
   // Outcome puts the kind and a space before the message. They are cut off so that the size of
   // the remainder can be compared with the length the log states.
   const std::string error = deep.substr(std::string("InvalidResponse ").size());
   EXPECT_EQ(0u, error.find("\nCannot parse \"x\" as an int value")) << deep.substr(0, 1000);
   // With more than 8192 bytes the text is at least twice the 4 KiB that may be logged, so the
   // shortening is sure to be needed.
   EXPECT_GT(error.size(), 8192u);
   // The old value of records is the whole log up to the first failure, and its size is used as
   // the offset before the assignment replaces it. What remains is the log of the second failure
   // alone.
   records = log.Records().substr(records.size());
   EXPECT_NE(std::string::npos,
             records.find("... (" + std::to_string(error.size()) + " bytes in all)\n"))
      << records;
   // 6144 leaves 2 KiB beyond the 4 KiB of quoted error for the rest of the records.
   EXPECT_LT(records.size(), 6144u);

   const std::string id(1 << 20, 'w');
   Ref<Api::WidgetStub> named = new Api::WidgetStub(id, adapter.Get());
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   std::thread caller = PoolThread([&] { Outcome([&] { return named->Rename("x"); }); });
   // The close must find the call in the table. If it came first, the call would be refused as
   // made on a closed adapter, and there would be no terminated invocation to log.
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 1; }));
   const size_t before = log.Records().size();
   adapter->CloseNow();
   caller.join();
   records = log.Records().substr(before);
   const std::string moref = "soaptest.Widget:";
   EXPECT_NE(std::string::npos,
             records.find(", moref=" + moref + std::string(256 - moref.size(), 'w') + "... (" +
                          std::to_string(moref.size() + id.size()) + " bytes in all), method="
                          "rename"))
      << records.substr(0, 1000);
   EXPECT_LT(records.size(), 4096u);
}

// One call is in flight when the adapter closes and others are made afterwards. The first ends as
// canceled, the later ones as InvalidState, so a caller can tell a call that was cut short from
// one that was never begun.
TEST_F(SoapAdapterTest, ClosingEndsCallsAndRefusesNewOnes) {
   ASSERT_TRUE(Start());
   // Before the adapter: its logger takes the level when it is made.
   TrevaloTesting::LogCapture log("verbose");
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   std::string waiting;
   // The blocking call needs a thread of its own, because the host stays silent and only the close
   // from this thread can end it.
   std::thread caller = PoolThread([&] { waiting = Outcome([&] { return widget->Rename("x"); }); });
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 1; }));
   adapter->CloseNow();
   // The other thread writes the variable waiting, so it may be read only after the join.
   caller.join();
   EXPECT_EQ("Canceled Operation was canceled", waiting);
   EXPECT_EQ(1, Occurrences(log.Records(), "Terminating invocation: server="));
   EXPECT_NE(std::string::npos, log.Records().find(", moref=soaptest.Widget:w-1, method=rename"));
   EXPECT_NE(std::string::npos, log.Records().find("[info] Resetting stub adapter for server ")) << log.Records();

   // Closing a second time is allowed, and the adapter stays closed.
   adapter->CloseNow();
   EXPECT_EQ("InvalidState Invalid state", Outcome([&] { return widget->Rename("x"); }));
   Ref<Fundix::System::ScheduledItem> item;
   // On a closed adapter a scheduled call throws to its caller at once. It hands out no item,
   // which is why item must still be null below.
   EXPECT_EQ("InvalidState Invalid state", Outcome([&] {
                widget->RenameScheduled("x", {}, item);
                return std::string();
             }));
   EXPECT_EQ(nullptr, item.Get());
   Ref<Fundix::Http::UserAgent> agent;
   // A closed adapter no longer gives out its user agent: the reference comes back empty, and this
   // call itself does not throw.
   adapter->GetUserAgent(agent);
   EXPECT_EQ(nullptr, agent.Get());
}

// The counterpart of CloseNow, after which a waiting call ends as "Canceled". Here the caller of
// Close chooses the exception, and the waiting call ends with that kind and message.
TEST_F(SoapAdapterTest, ACloseReasonReachesTheCallsInFlight) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   std::string waiting;
   std::thread caller = PoolThread([&] { waiting = Outcome([&] { return widget->Rename("x"); }); });
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 1; }));
   Fundix::TimeoutException reason;
   adapter->Close(&reason);
   caller.join();
   EXPECT_EQ("Timeout Operation timed out", waiting);
}

// The same bad argument list is sent both ways. The blocking call throws, while the scheduled one
// returns normally and reports the failure through its completion.
TEST_F(SoapAdapterTest, ArgumentsThatCannotBeEncodedFailBeforeAnythingIsSent) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   // The required name is missing.
   const Morvik::ArgumentList missing = {nullptr, nullptr};
   Ref<Morvik::Any> result;
   EXPECT_EQ("Fault idlex.fault.InvalidRequest", Outcome([&] {
                widget->InvokeMethod(Api::WidgetMethod(Api::kRename), missing, result);
                return std::string();
             }));
   auto ending = std::make_shared<Api::Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->InvokeMethodScheduled(Api::WidgetMethod(Api::kRename), missing,
                                 Api::CompletionInto(ending), item);
   // Although nothing was sent, the caller still gets an item and can treat it like that of any
   // other scheduled call. Cancel on it returns false, as the call has already ended.
   ASSERT_TRUE(item);
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   EXPECT_EQ("idlex.fault.InvalidRequest", ending->text);
   EXPECT_FALSE(item->Cancel());
   // The count covers both attempts: neither the blocking nor the scheduled call reached the host.
   EXPECT_EQ(0, Count("soap:request:Rename"));
}

// Cancel returns true only to the one who ended the call. Whether the call completes, fails or is
// canceled, its completion runs once.
TEST_F(SoapAdapterTest, ScheduledCallsEndOnceWithTheirOutcome) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   // Completed: Cancel finds nothing to end; the real outcome came once.
   auto done = std::make_shared<Api::Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->RenameScheduled("x", Api::CompletionInto(done), item);
   ASSERT_TRUE(WaitFor([&] { return done->count == 1; }));
   EXPECT_EQ("ok renamed", done->text);
   EXPECT_FALSE(item->Cancel());
   // Every failure kind reaches the completion.
   struct Case {
      const char* fault;
      const char* text;
   } cases[] = {
      {R"({"status": 404})", "Invalid response code: 404 Not Found"},
      {R"({"fault": {"type": "Failure", "content": "<reason>r</reason>"}})",
       "soaptest.Failure"},
      {R"({"malformed": true})", "idlex.fault.SystemError"},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.fault);
      sim->SetFaults("h1", std::string(R"({"soap:Rename": )") + c.fault + "}");
      // Each round has its own Ending, so a late second completion of an earlier call could not be
      // taken for the outcome of this one.
      auto ending = std::make_shared<Api::Ending>();
      widget->RenameScheduled("x", Api::CompletionInto(ending), item);
      ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
      // The completion's text is the message without the kind that Outcome puts before it. The
      // malformed answer arrives here as a SystemError fault, where the blocking call reports
      // InvalidResponse.
      EXPECT_EQ(c.text, ending->text);
   }
   // Running: Cancel ends it, once.
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   auto running = std::make_shared<Api::Ending>();
   widget->RenameScheduled("x", Api::CompletionInto(running), item);
   // Once the request is in the table the silent host keeps it there, so the cancel below meets a
   // call that is really running.
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 1; }));
   EXPECT_TRUE(item->Cancel());
   ASSERT_TRUE(WaitFor([&] { return running->count == 1; }));
   EXPECT_EQ("Operation was canceled", running->text);
   EXPECT_FALSE(item->Cancel());
   EXPECT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 0; }));
   // Checked again after the request has left the table, so that a second completion caused by its
   // removal would be counted.
   EXPECT_EQ(1, running->count.load());
}

// A step that fails once the request went out leaves the call to that
// request: it ends once, with the request's own outcome.
TEST_F(SoapAdapterTest, AScheduledCallThatWasSentIsEndedByItsOwnRequest) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   // The hook throws after the request has gone out, as a failing step at that point would. Ending
   // the call there as well would complete it twice, once with the hook's exception and once with
   // the answer.
   Morvik::SoapScheduledItemTestSeam_SetAfterSend([] { throw Fundix::InvalidStateException(); });
   auto ending = std::make_shared<Api::Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->RenameScheduled("x", Api::CompletionInto(ending), item);
   // The hook is global to the process, so it is taken out again as soon as the one call has been
   // started.
   Morvik::SoapScheduledItemTestSeam_SetAfterSend(nullptr);
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   EXPECT_EQ("ok renamed", ending->text);
   // A later call runs to its end after it: nothing else was queued.
   EXPECT_EQ("ok renamed", Outcome([&] { return widget->Rename("y"); }));
   EXPECT_EQ(1, ending->count.load());
   // Two requests, one for "x" and one for "y". Had the failed step led to sending the first
   // again, there would be three.
   EXPECT_EQ(2, Count("soap:request:Rename"));
}

TEST_F(SoapAdapterTest, AScheduledCallOutlivesItsReleasedAdapter) {
   ASSERT_TRUE(Start());
   sim->SetFaults("h1", R"({"soap:Rename": "silence"})");
   auto ending = std::make_shared<Api::Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   Ref<Fundix::WeakLink> link;
   {
      Ref<Fundix::Http::UserAgent> agent = NewAgent();
      Ref<SoapStubAdapter> adapter;
      Morvik::CreateSoapStubAdapter(agent.Get(), "/sdk/jexService", Api::ChildVersion(), nullptr,
                                    nullptr, {}, kNoPings, {}, adapter);
      Narrow<Morvik::SoapStubAdapterImpl>(adapter.Get())->GetWeakLink(link);
      Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
      widget->RenameScheduled("x", Api::CompletionInto(ending), item);
   }
   // The item held the adapter only weakly: the adapter went, ending the
   // calls of its table; the call still completed, without the adapter.
   EXPECT_TRUE(link->IsDead());
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   EXPECT_EQ("Operation was canceled", ending->text);
   EXPECT_FALSE(item->Cancel());
}

// These tests start no simulated host. They look at configuration values and at the bytes of a
// request that is never sent.
class SoapTimeoutTest : public TrevaloTesting::PoolThreadTest {};

// A value given by the caller wins over the configuration and is taken as it is, so 7 stays 7
// although the key says 5. A configured value is in seconds and is multiplied by the unit passed
// in: "5" becomes 5'000'000.
TEST_F(SoapTimeoutTest, ExplicitValuesAreMicrosAndConfiguredOnesSeconds) {
   Ref<Fundix::Service::Config::View> root;
   Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   const char* key = Morvik::kPingIntervalKey;
   const int64_t def = 30'000'000;
   struct Case {
      const char* configured;  // null: the key is absent
      std::optional<int64_t> given;
      int64_t expected;
      // 0 and -1 are valid settings and are not logged, and -1 stays -1 instead of being scaled to
      // -1'000'000. -5 is out of range. So is the largest int64_t, which would overflow when
      // multiplied by 1'000'000.
      bool logged;
   } cases[] = {
      {nullptr, {}, def, false},
      {"5", {}, 5'000'000, false},
      {"0", {}, 0, false},
      {"-1", {}, -1, false},
      {"-5", {}, def, true},
      {"9223372036854775807", {}, def, true},
      {"5", 7, 7, false},
      {"5", -1, -1, false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.configured != nullptr ? c.configured : "absent");
      TrevaloTesting::LogCapture log("error");
      if (c.configured != nullptr) {
         root->Set(key, c.configured);
      } else {
         root->Remove(key);
      }
      EXPECT_EQ(c.expected, Morvik::ResolveTimeout("pingInterval", c.given, def, key, 1'000'000));
      // The log gives the default in the unit of the setting, so 30'000'000 microseconds appear as
      // 30.
      const std::string line = std::string("[error] ") + key + " out of range: " +
                               (c.configured != nullptr ? c.configured : "") +
                               ", ignoring and using default:30";
      EXPECT_EQ(c.logged, log.Records().find(line) != std::string::npos) << log.Records();
   }
   root->Remove(key);
   try {
      // A bad configured value falls back to the default, but a bad value from the caller is an
      // error in the call and throws. -1 was accepted above, so -2 is the first negative value
      // that is refused.
      Morvik::ResolveTimeout("pingTimeout", -2, def, key, 1'000'000);
      ADD_FAILURE();
   } catch (const Fundix::InvalidArgumentException& e) {
      EXPECT_STREQ("Invalid argument : negative SoapStubAdapter pingTimeout", e.what());
   }
}

// A key that holds no number is the configuration's error, thrown where the
// adapter is made; a time-out given by the caller never reads its key.
TEST_F(SoapTimeoutTest, AConfiguredTimeOutThatIsNoNumberStopsTheAdapter) {
   Api::RegisterSoapApi();
   Ref<Fundix::Service::Config::View> root;
   Fundix::Service::GetApp()->GetConfig()->GetRootView(root);
   Ref<Fundix::Http::ConnectionSpec> spec;
   // The adapter needs an agent to be made, but no call goes through it and the second creation
   // turns pings off.
   Fundix::Http::CreateTCPConnectionSpec("127.0.0.1", 1, spec);
   Ref<Fundix::Http::UserAgent> agent;
   Fundix::Http::CreateDefaultUserAgent(spec.Get(), agent);
   for (const char* key :
        {Morvik::kBlockingTimeoutKey, Morvik::kPingIntervalKey, Morvik::kPingTimeoutKey}) {
      SCOPED_TRACE(key);
      root->Set(key, "ten");
      Ref<SoapStubAdapter> adapter;
      // All three time-outs are left empty, so each key is read, and the one that holds "ten"
      // stops the creation in its round.
      EXPECT_THROW(Morvik::CreateSoapStubAdapter(agent.Get(), "/sdk/jexService",
                                                 Api::ChildVersion(), nullptr, nullptr, {}, {},
                                                 {}, adapter),
                   Fundix::NumberFormatException);
      // The output reference is untouched by the failure, so a caller never sees a half-made
      // adapter.
      EXPECT_TRUE(adapter.IsNull());
      // The key still holds "ten", but all three values are now given and the creation succeeds.
      Morvik::CreateSoapStubAdapter(agent.Get(), "/sdk/jexService", Api::ChildVersion(), nullptr,
                                    nullptr, 1'000'000, kNoPings, 1'000'000, adapter);
      ASSERT_FALSE(adapter.IsNull());
      adapter->CloseNow();
      // Without this the next round would already fail on the key of this one and prove nothing
      // about its own.
      root->Remove(key);
   }
}

TEST_F(SoapAdapterTest, DefaultsAndTheLoggersOfSuccessiveAdapters) {
   ASSERT_TRUE(Start());
   Ref<SoapStubAdapter> first = NewAdapter({}, {}, {});
   Ref<SoapStubAdapter> second = NewAdapter({}, {}, {});
   auto state = State(first.Get());
   // In microseconds these are 30 minutes, 30 seconds and 2 minutes. No call has been made yet, so
   // the ping state is still the initial one.
   EXPECT_EQ(1'800'000'000, state.blockingTimeout);
   EXPECT_EQ(30'000'000, state.pingInterval);
   EXPECT_EQ(120'000'000, state.pingTimeout);
   EXPECT_EQ(Ping::initial, state.ping);
   const std::string a = Narrow<Morvik::SoapStubAdapterImpl>(first.Get())->GetLogger()->GetName();
   const std::string b = Narrow<Morvik::SoapStubAdapterImpl>(second.Get())->GetLogger()->GetName();
   // Searching backwards from position 0 can match only at the start, so this asks whether the
   // name begins with the prefix.
   ASSERT_EQ(0u, a.rfind("morvik.soapStub[", 0)) << a;
   // The prefix is 16 characters long, and atoi stops at the closing bracket:
   // "morvik.soapStub[41]" gives 41, and the second adapter must then be number 42. This holds
   // only if no other adapter is made between the two.
   const int n = atoi(a.c_str() + 16);
   EXPECT_EQ("morvik.soapStub[" + std::to_string(n + 1) + "]", b.substr(b.rfind("morvik.soapStub[")));
}

// Three values must stay out of the most detailed log: the cookie the agent starts with, the
// argument of the calls, and the cookie the host sets in its answer to a ping.
TEST_F(SoapAdapterTest, ATriviaLogShowsNeitherASecretArgumentNorTheSessionCookie) {
   ASSERT_TRUE(Start());
   TrevaloTesting::LogCapture log("trivia");
   sim->SetFaults("h1", R"({"soap:service": {"headers": [["Set-Cookie", "jex_session=ping-secret-3"]]}})");
   Ref<Fundix::Http::UserAgent> agent = NewAgent("jex_session=\"cookie-secret-1\"");
   // Pings have to be on in this test, since the third secret reaches the adapter only with a
   // ping's answer.
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kLongInterval, {}, agent.Get());
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   EXPECT_EQ("renamed", widget->Rename("password-secret-2"));
   EXPECT_EQ("renamed", widget->Rename("password-secret-2"));
   ASSERT_TRUE(WaitFor([&] { return State(adapter.Get()).ping == Ping::active; }));
   // Failures too.
   sim->SetFaults("h1", R"({"soap:Rename": {"status": 500, "body": "<a>password-secret-2"}})");
   EXPECT_NE("ok renamed", Outcome([&] { return widget->Rename("password-secret-2"); }));
   sim->SetFaults("h1", R"({"soap:Rename": {"malformed": true}})");
   EXPECT_NE("ok renamed", Outcome([&] { return widget->Rename("password-secret-2"); }));

   const std::string text = log.Text();
   // These two checks come first for a reason: on an empty log the search for secrets would
   // succeed without showing anything. They make sure that both a call's answer and a ping's
   // answer were logged.
   EXPECT_NE(std::string::npos, text.find("Received SOAP response from ["));
   EXPECT_NE(std::string::npos, text.find("Got service state document"));
   for (const char* secret : {"cookie-secret-1", "password-secret-2", "ping-secret-3"}) {
      EXPECT_EQ(std::string::npos, text.find(secret)) << secret;
   }
}

// The refusal comes while the connection is being set up, so the host has no Rename on record. The
// caller gets a plain Exception, as with a dropped connection, and not InvalidResponse.
TEST_F(SoapAdapterTest, AHostWithTheWrongCertificateIsRefused) {
   ASSERT_TRUE(Start());
   sim->SetFaults("h1", R"({"soap.tls": "wrongCertificate"})");
   Ref<SoapStubAdapter> adapter = NewAdapter({}, kNoPings, {});
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   std::string outcome = Outcome([&] { return widget->Rename("x"); });
   EXPECT_EQ(0u, outcome.find("Exception ")) << outcome;
   EXPECT_EQ(0, Count("soap:request:Rename"));
   EXPECT_TRUE(WaitFor([&] { return State(adapter.Get()).requests == 0; }));
}

// The bytes of a request as the HTTP client reads them out.
std::string RequestBytes(Fundix::Http::ClientRequest* request) {
   std::string wire;
   char buffer[4096];
   // A read may return fewer bytes than the buffer holds, so exactly n are added each time. Zero
   // or a negative count ends the loop.
   for (int32_t n; (n = request->Read(buffer, sizeof buffer)) > 0;) wire.append(buffer, n);
   return wire;
}

TEST_F(SoapTimeoutTest, TheRequestsHeadersEnvelopeAndSecurityHeader) {
   Api::RegisterSoapApi();
   Ref<Morvik::RequestContext> withValue;
   Morvik::CreateRequestContext(nullptr, withValue);
   withValue->SetValue("operationID", Api::Box(std::string("op-1")).Get());
   struct Case {
      const char* name;
      Morvik::Version* version;
      Morvik::ManagedMethod* method;
      Morvik::RequestContext* context;
      const char* soapAction;
      // Whether a SOAP header is expected. It appears only for a context that carries a value.
      // With no context the envelope goes straight to its body.
      bool header;
   } cases[] = {
      {"no context", Api::ChildVersion(), Api::WidgetMethod(Api::kReset), nullptr,
       "SOAPAction: \"urn:jex25/test2.5\"\r\n", false},
      {"a context with a value", Api::ChildVersion(), Api::WidgetMethod(Api::kReset),
       withValue.Get(), "SOAPAction: \"urn:jex25/test2.5\"\r\n", true},
      {"a version without WSDL name", Morvik::GetVersion("test.version.v1"),
       TrevaloTesting::gTestCheckerMethodObjects[1], nullptr, "SOAPAction: \"\"\r\n", false},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Ref<Morvik::SoapBinding> binding = new Morvik::SoapBinding(c.version, nullptr, "", "");
      Ref<Fundix::Http::ClientRequest> request;
      Morvik::BuildHttpRequest("/sdk/jexService", request);
      // The target takes its type from the method's owner, so the same lines serve the widget's
      // methods and the one from the other test API.
      Ref<Morvik::MoRef> target = new Morvik::MoRef(c.method->GetOwnerType(), "o-1");
      Morvik::BuildSoapRequest(binding.Get(), target.Get(), c.method, c.version, {}, c.context,
                               true, nullptr, request.Get());
      const std::string wire = RequestBytes(request.Get());
      EXPECT_EQ(0u, wire.find("POST /sdk/jexService HTTP/1.1\r\n"));
      EXPECT_NE(std::string::npos, wire.find("Content-Type: text/xml; charset=utf-8\r\n"));
      EXPECT_NE(std::string::npos, wire.find(c.soapAction)) << wire;
      // The headers end at the first empty line, and the 4 skips its "\r\n\r\n" so that the body
      // starts with the envelope itself.
      const std::string body = wire.substr(wire.find("\r\n\r\n") + 4);
      EXPECT_EQ(Api::kEnvelopeOpening, body.substr(0, 276));
      EXPECT_EQ(c.header, body.find("<soapenv:Header>") != std::string::npos) << body;
      EXPECT_EQ(std::string::npos, body.find("Signature"));
      // The two closing tags have 15 and 19 characters and each has a newline before it, which
      // makes 36.
      EXPECT_EQ("\n</soapenv:Body>\n</soapenv:Envelope>", body.substr(body.size() - 36));
      EXPECT_EQ("", Api::XmllintErrors({body}));
   }
}

TEST(TerminatableItemTest, CancelAndTerminateRunTheirFunctions) {
   Fundix::Exception* seen = nullptr;
   int cancels = 0;
   // The cancel function returns false until its sixth run, so the single Cancel below must report
   // false. That shows the function's result is passed on and not replaced by a fixed true.
   Ref<Morvik::TerminatableItem> item = new Morvik::TerminatableItem(
      Fundix::Functor<bool>([&] { return ++cancels > 5; }),
      Morvik::TerminatableItem::TerminateFunctor([&](Fundix::Exception* reason) {
         seen = reason;
         return false;
      }));
   EXPECT_FALSE(item->Cancel());
   EXPECT_EQ(1, cancels);
   Fundix::TimeoutException reason;
   EXPECT_FALSE(item->CancelWithError(&reason));
   EXPECT_EQ(&reason, seen);
   // A null reason is handed on as null. As seen still pointed to the earlier reason, its change
   // also proves that the function ran a second time.
   EXPECT_FALSE(item->CancelWithError(nullptr));
   EXPECT_EQ(nullptr, seen);
}

// Records what it is told of each successful response.
class RecordingHandler : public Morvik::AbsentPropertyHandler, public Fundix::ObjectImpl {
public:
   void HandleAbsentProperties(Morvik::ManagedMethod* method, Morvik::Any* result,
                               Morvik::AbsentPropertyList&, SoapStubAdapter* adapter) override {
      // Blocking and scheduled calls may report from different threads, so both vectors are
      // changed under the lock.
      std::lock_guard<std::mutex> hold(lock);
      // The result is narrowed to a string, so this handler suits only methods that return one, as
      // Rename does.
      seen.push_back(method->GetName() + " " +
                     Narrow<Morvik::Primitive<std::string>>(result)->GetValue());
      adapters.push_back(adapter);
   }
   std::mutex lock;
   std::vector<std::string> seen;
   // Plain pointers that are only compared with the adapter under test and never followed, so they
   // keep nothing alive.
   std::vector<SoapStubAdapter*> adapters;
};

TEST_F(SoapAdapterTest, TheAbsentPropertyHandlerHearsOfEverySuccessfulResponse) {
   ASSERT_TRUE(Start());
   Ref<RecordingHandler> handler = new RecordingHandler();
   Ref<Fundix::Http::UserAgent> agent = NewAgent();
   Ref<SoapStubAdapter> adapter;
   Morvik::CreateSoapStubAdapter(agent.Get(), "/sdk/jexService", Api::ChildVersion(), nullptr,
                                 handler.Get(), {}, kNoPings, {}, adapter);
   Ref<Api::WidgetStub> widget = new Api::WidgetStub("w-1", adapter.Get());
   EXPECT_EQ("renamed", widget->Rename("x"));
   auto ending = std::make_shared<Api::Ending>();
   Ref<Fundix::System::ScheduledItem> item;
   widget->RenameScheduled("x", Api::CompletionInto(ending), item);
   ASSERT_TRUE(WaitFor([&] { return ending->count == 1; }));
   EXPECT_EQ("ok renamed", ending->text);
   sim->SetFaults("h1", R"({"soap:Rename": {"status": 404}})");
   // The 404 must leave no trace in the handler: of the three calls only the two that succeeded
   // are in its list below.
   EXPECT_NE("ok renamed", Outcome([&] { return widget->Rename("x"); }));
   {
      std::lock_guard<std::mutex> hold(handler->lock);
      EXPECT_EQ((std::vector<std::string>{"rename renamed", "rename renamed"}), handler->seen);
      // The handler is told which adapter the response came through, and both the blocking and the
      // scheduled path pass the same one.
      EXPECT_EQ((std::vector<SoapStubAdapter*>{adapter.Get(), adapter.Get()}), handler->adapters);
   }
   adapter->CloseNow();
}

}  // namespace
