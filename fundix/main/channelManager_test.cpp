#include "fundix/main/channelManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "fundix/main/app.h"
#include "fundix/main/exception.h"
#include "fundix/system/threadPool.h"
#include "testing/logCapture.h"
#include "testing/testApp.h"

namespace Fundix::Service {
namespace {

class Message : public ObjectImpl {
public:
   explicit Message(std::string text) : text(std::move(text)) {}
   const std::string text;
};

// What the readers received, as "<reader>:<message>", in arrival order.
class Inbox {
public:
   ChannelCallback Callback(const std::string& reader) {
      return ChannelCallback([this, reader](ChannelReader*, Object* message) {
         std::lock_guard<std::mutex> lock(_mutex);
         _received.push_back(reader + ":" + dynamic_cast<Message*>(message)->text);
         _changed.notify_all();
      });
   }
   // Waits until count deliveries arrived (or a few seconds passed).
   std::vector<std::string> WaitFor(size_t count) {
      std::unique_lock<std::mutex> lock(_mutex);
      _changed.wait_for(lock, std::chrono::seconds(5), [&] { return _received.size() >= count; });
      return _received;
   }

private:
   std::mutex _mutex;
   std::condition_variable _changed;
   std::vector<std::string> _received;
};

// Dispatch runs on a thread pool, the application's as in the programs;
// this thread joins it so it may post. A thread belongs to one pool, and the
// test application keeps this thread in its pool for good once any test of
// the process has made it, so the tests share that pool (the nested enlist
// only counts) instead of making one of their own.
class ChannelManagerTest : public ::testing::Test {
protected:
   void SetUp() override {
      TrevaloTesting::TestAppRoot();
      _pool = GetApp()->GetThreadPool();
      _pool->EnlistThread();
      _manager = new ChannelManager();
   }
   void TearDown() override {
      // Open endpoints keep their channels, and channels their manager.
      for (const Ref<ChannelEndpoint>& endpoint : _endpoints) {
         endpoint->Close();
      }
      _endpoints.clear();
      // The pool outlives the test: a channel goes only once no dispatch of
      // it is queued or running, so none reaches into the next test.
      for (int i = 0; i < 5000 && !Channels().empty(); i++) {
         std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_TRUE(Channels().empty()) << _manager->ToString();
      _pool->DelistThread();
   }

   Ref<ChannelWriter> Writer(const std::string& name) {
      Ref<ChannelWriter> writer;
      _manager->CreateWriter(name, writer);
      _endpoints.push_back(writer);
      return writer;
   }
   Ref<ChannelReader> Reader(const std::string& name, const ChannelCallback& callback,
                             bool tree = false) {
      Ref<ChannelReader> reader;
      _manager->CreateReader(name, callback, tree, reader);
      _endpoints.push_back(reader);
      return reader;
   }
   static void Post(ChannelWriter* writer, const std::string& text, bool toSubtree = false) {
      Ref<Message> message = new Message(text);
      writer->Write(message.Get(), toSubtree);
   }
   // The channels of the text form, as "<name> parent=<name or none>".
   std::vector<std::string> Channels() {
      std::string text = _manager->ToString();
      std::map<std::string, std::string> names;  // address -> name
      std::vector<std::pair<std::string, std::string>> entries;
      std::regex line(":(0x[0-9a-f]+)\\] name=(\\S+) parent=(\\S+) ");
      for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
         names[(*it)[1]] = (*it)[2];
         entries.emplace_back((*it)[2], (*it)[3]);
      }
      std::vector<std::string> out;
      for (const auto& entry : entries) {
         auto parent = names.find(entry.second);
         out.push_back(entry.first + " parent=" + (parent == names.end() ? "none" : parent->second));
      }
      return out;
   }

   Ref<System::ThreadPool> _pool;
   Ref<ChannelManager> _manager;
   std::vector<Ref<ChannelEndpoint>> _endpoints;
};

TEST_F(ChannelManagerTest, NamesMustBeginWithASlashAndEndWithOne) {
   for (const char* name : {"a/b", ""}) {
      Ref<ChannelWriter> writer;
      try {
         _manager->CreateWriter(name, writer);
         ADD_FAILURE() << name;
      } catch (const InvalidArgumentException& e) {
         EXPECT_STREQ("Invalid argument", e.what());
      }
   }
   Ref<ChannelWriter> a = Writer("/a/b");
   Ref<ChannelWriter> b = Writer("/a/b/");
   EXPECT_EQ("/a/b/", a->GetName());
   EXPECT_EQ((std::vector<std::string>{"/a/b/ parent=none"}), Channels());
}

TEST_F(ChannelManagerTest, ReadersGetWhatIsPostedAfterTheyWereMade) {
   Inbox inbox;
   std::mutex gate;
   std::unique_lock<std::mutex> hold(gate);
   Ref<ChannelWriter> writer = Writer("/a/");
   // The first delivery waits at the gate, so the second message is still
   // pending when the late reader is made.
   Ref<ChannelReader> first = Reader("/a/", ChannelCallback([&](ChannelReader* r, Object* m) {
                                        if (dynamic_cast<Message*>(m)->text == "m1") {
                                           std::lock_guard<std::mutex> wait(gate);
                                        }
                                        inbox.Callback("first").Invoke(r, m);
                                     }));
   Post(writer.Get(), "m1");
   Post(writer.Get(), "m2");
   Ref<ChannelReader> late = Reader("/a/", inbox.Callback("late"));
   hold.unlock();
   EXPECT_EQ((std::vector<std::string>{"first:m1", "first:m2"}), inbox.WaitFor(2));
   Post(writer.Get(), "m3");
   std::vector<std::string> received = inbox.WaitFor(4);
   ASSERT_EQ(4u, received.size());
   std::sort(received.begin() + 2, received.end());
   EXPECT_EQ((std::vector<std::string>{"first:m1", "first:m2", "first:m3", "late:m3"}),
             received);
}

TEST_F(ChannelManagerTest, PostsToASubtreeReachEveryReaderOnce) {
   Inbox inbox;
   Ref<ChannelReader> a = Reader("/a/", inbox.Callback("a"));
   Ref<ChannelReader> ab = Reader("/a/b/", inbox.Callback("ab"));
   Ref<ChannelReader> root = Reader("/", inbox.Callback("root-tree"), true);
   Ref<ChannelWriter> writer = Writer("/a/");
   Post(writer.Get(), "m", true);
   std::vector<std::string> received = inbox.WaitFor(3);
   std::sort(received.begin(), received.end());
   EXPECT_EQ((std::vector<std::string>{"a:m", "ab:m", "root-tree:m"}), received);
   // Nothing more arrives.
   Post(writer.Get(), "end");
   EXPECT_EQ(5u, inbox.WaitFor(5).size());
}

TEST_F(ChannelManagerTest, AChannelWithoutReadersPassesToTreeReadersAbove) {
   Inbox inbox;
   Ref<ChannelWriter> lonely = Writer("/x/y/");
   Post(lonely.Get(), "dropped");  // no tree reader above: dropped at once
   Ref<ChannelReader> tree = Reader("/x/", inbox.Callback("tree"), true);
   Ref<ChannelWriter> writer = Writer("/x/y/");
   Post(writer.Get(), "kept");
   EXPECT_EQ((std::vector<std::string>{"tree:kept"}), inbox.WaitFor(1));
}

TEST_F(ChannelManagerTest, ChannelsAdoptAndReleaseTheirDescendants) {
   Ref<ChannelWriter> b = Writer("/a/b/");
   Ref<ChannelWriter> cd = Writer("/a/c/d/");
   Ref<ChannelWriter> a = Writer("/a/");
   EXPECT_EQ((std::vector<std::string>{"/a/ parent=none", "/a/b/ parent=/a/", "/a/c/d/ parent=/a/"}),
             Channels());
   a->Close();
   a->Close();  // a second close does nothing
   EXPECT_EQ((std::vector<std::string>{"/a/b/ parent=none", "/a/c/d/ parent=none"}), Channels());
   EXPECT_THROW(Post(a.Get(), "closed"), InvalidStateException);
}

TEST_F(ChannelManagerTest, ACallbackThatThrowsIsLoggedAndTheChannelGoesOn) {
   TrevaloTesting::LogCapture capture;
   Inbox inbox;
   Ref<ChannelReader> bad = Reader("/t/", ChannelCallback([](ChannelReader*, Object* m) {
                                      if (dynamic_cast<Message*>(m)->text == "boom") {
                                         throw InvalidStateException("reader broke");
                                      }
                                   }));
   Ref<ChannelReader> good = Reader("/t/", inbox.Callback("good"));
   Ref<ChannelWriter> writer = Writer("/t/");
   Post(writer.Get(), "boom");
   EXPECT_EQ((std::vector<std::string>{"good:boom"}), inbox.WaitFor(1));
   Post(writer.Get(), "later");
   EXPECT_EQ((std::vector<std::string>{"good:boom", "good:later"}), inbox.WaitFor(2));
   EXPECT_NE(std::string::npos,
             capture.Records().find("[error] Channel /t/: reader callback failed: "))
      << capture.Records();
}

TEST_F(ChannelManagerTest, AClosedReaderLeavesAChannelThatIsThenRemoved) {
   Inbox inbox;
   Ref<ChannelReader> reader = Reader("/r/", inbox.Callback("r"));
   Ref<ChannelWriter> writer = Writer("/r/");
   Post(writer.Get(), "one");
   EXPECT_EQ(1u, inbox.WaitFor(1).size());
   reader->Close();
   Post(writer.Get(), "two");  // nobody listens
   writer->Close();
   // A dispatch of "two" still under way keeps the channel until it ends.
   for (int i = 0; i < 5000 && !Channels().empty(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
   }
   EXPECT_TRUE(Channels().empty()) << _manager->ToString();
   EXPECT_EQ(1u, inbox.WaitFor(1).size());
}

TEST(ChannelManagerPoolTest, PostingNeedsAPoolThread) {
   Ref<ChannelManager> manager = new ChannelManager();
   Ref<ChannelReader> reader;
   manager->CreateReader("/p/", ChannelCallback([](ChannelReader*, Object*) {}), false, reader);
   Ref<ChannelWriter> writer;
   manager->CreateWriter("/p/", writer);
   Ref<Message> message = new Message("m");
   // A thread of no pool (the test's own may be enlisted by earlier tests).
   std::thread([&] { EXPECT_THROW(writer->Write(message.Get(), false), WrongThreadException); })
       .join();
   writer->Close();
   reader->Close();
}

}  // namespace
}  // namespace Fundix::Service
