// The pipe and poll adapters and the callback contexts, over real loopback
// streams and descriptors of the test application's pool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/qorError.h"
#include "fundix/ardb/ardbSvcImpl.h"
#include "fundix/ardb/callbackCtxImpl.h"
#include "fundix/ardb/iArdbPipe2Impl.h"
#include "fundix/ardb/iArdbPollImpl.h"
#include "fundix/asio/socketTesting.h"
#include "lib/ardb/ardbCtx.h"
#include "lib/ardb/ardbCtxValue.h"
#include "lib/ardb/ardbResult.h"
#include "testing/logCapture.h"

namespace {

using Fundix::Ref;
using Fundix::Ardb::IArdbPipe2Impl;
using Fundix::Ardb::IArdbPollImpl;
using Fundix::System::Stream;

using TrevaloTesting::WaitFor;

// Two ends of a loopback TCP connection made by the system factory.
struct StreamPair {
   StreamPair() {
      Ref<Fundix::System::TCPServerSocket> server = TrevaloTesting::NewServerSocket();
      int port = TrevaloTesting::FreePort();
      server->Listen("127.0.0.1", port);
      Ref<Fundix::System::TCPClientSocket> client = TrevaloTesting::ConnectedSocket(port);
      server->Accept(near);
      far = client;
      server->Close();
   }
   Ref<Stream> near;
   Ref<Stream> far;
};

class ArdbPipeAdapter : public TrevaloTesting::PoolThreadTest {
protected:
   void SetUp() override {
      PoolThreadTest::SetUp();
      ends = std::make_unique<StreamPair>();
      pipe = IArdbPipe2Impl::Create(Fundix::Service::GetDefaultLogger(), ends->near.Get());
      pipe->AddRef(pipe);
   }
   void TearDown() override {
      pipe->Release(pipe);
      ends.reset();
      PoolThreadTest::TearDown();
   }

   std::unique_ptr<StreamPair> ends;
   IArdbPipe2Impl* pipe = nullptr;
};

TEST_F(ArdbPipeAdapter, AComposedMessageTravelsAndReadsBackStringByString) {
   EXPECT_EQ(pipe->WriteStr(pipe, "hello"), ARDB_OK);
   EXPECT_EQ(pipe->WriteStr(pipe, ""), ARDB_OK);
   EXPECT_NE(pipe->GetFlags(pipe) & ARDB_PIPE_DATA_PENDING, 0u);
   EXPECT_EQ(pipe->Write(pipe, 10000), ARDB_OK);
   EXPECT_EQ(pipe->GetFlags(pipe) & ARDB_PIPE_DATA_PENDING, 0u);
   EXPECT_EQ(TrevaloTesting::ReadExactly(ends->far.Get(), 10), std::string("5 hello0 \0", 10));

   ends->far->Write("3 abc\0", 6);
   EXPECT_EQ(pipe->Read(pipe, 10000), ARDB_OK);
   char buffer[8];
   EXPECT_EQ(pipe->ReadStr(pipe, buffer, 2), ARDB_E_BUFFER_TOO_SMALL);
   EXPECT_EQ(pipe->ReadStr(pipe, buffer, sizeof buffer), 1);
   EXPECT_STREQ(buffer, "abc");
   EXPECT_EQ(pipe->ReadStr(pipe, buffer, sizeof buffer), ARDB_E_PIPE_WOULD_BLOCK);
}

TEST_F(ArdbPipeAdapter, NothingComposedSendsNothingAndAFailedSendBlocksComposing) {
   uint32_t flags = pipe->GetFlags(pipe);
   EXPECT_EQ(pipe->Write(pipe, 1000), ARDB_OK);
   EXPECT_EQ(pipe->InitiateWrite(pipe, [](void*) {}, nullptr), ARDB_OK);
   EXPECT_EQ(pipe->GetFlags(pipe), flags);

   EXPECT_EQ(pipe->WriteStr(pipe, "x"), ARDB_OK);
   ends->near->Close();
   EXPECT_EQ(pipe->Write(pipe, 1000), ARDB_E_PIPE_WRITE_FAILED);
   EXPECT_EQ(pipe->WriteStr(pipe, "y"), ARDB_E_PIPE_WOULD_BLOCK);
}

TEST_F(ArdbPipeAdapter, TheEndOfTheStreamIsABrokenPipe) {
   uint32_t flags = pipe->GetFlags(pipe);
   ends->far->Close();
   EXPECT_EQ(pipe->Read(pipe, 10000), ARDB_E_PIPE_BROKEN);
   EXPECT_EQ(pipe->GetFlags(pipe), flags);
}

// The library's side of an asynchronous receive: each completion takes its
// result over and records it.
struct Receiver {
   static void OnRead(void* data) {
      auto* self = static_cast<Receiver*>(data);
      int32_t result = self->pipe->CompleteOperation(self->pipe, ARDB_PIPE_COMPLETE_READ);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->results.push_back(result);
   }
   size_t Count() {
      std::lock_guard<std::mutex> lock(mutex);
      return results.size();
   }
   IArdbPipe2* pipe;
   std::mutex mutex;
   std::vector<int32_t> results;
};

TEST_F(ArdbPipeAdapter, AMessageInSeveralReadsCompletesOnceItsZeroByteArrived) {
   Receiver receiver{pipe, {}, {}};
   ASSERT_EQ(pipe->InitiateRead(pipe, &Receiver::OnRead, &receiver), 1);
   EXPECT_EQ(pipe->InitiateRead(pipe, &Receiver::OnRead, &receiver), ARDB_E_IN_PROGRESS);
   const std::vector<std::string> pieces = {"5 he", "ll", std::string("o\0", 2)};
   for (size_t i = 0; i < pieces.size(); ++i) {
      ends->far->Write(pieces[i].data(), static_cast<int32_t>(pieces[i].size()));
      ASSERT_TRUE(WaitFor([&] { return receiver.Count() == i + 1; }));
   }
   EXPECT_EQ(receiver.results, (std::vector<int32_t>{1, 1, 0}));
   EXPECT_NE(pipe->GetFlags(pipe) & ARDB_PIPE_MESSAGE_READY, 0u);
   char buffer[8];
   EXPECT_EQ(pipe->ReadStr(pipe, buffer, sizeof buffer), 1);
   EXPECT_STREQ(buffer, "hello");
}

TEST_F(ArdbPipeAdapter, CompleteOperationOffItsCompletionThreadFails) {
   TrevaloTesting::LogCapture capture;
   EXPECT_EQ(pipe->CompleteOperation(pipe, ARDB_PIPE_COMPLETE_READ), -1);
   EXPECT_NE(capture.Records().find("IArdbPipe2Impl: Unexpected C++ exception"), std::string::npos);
}

class ArdbPollAdapter : public TrevaloTesting::PoolThreadTest {};

TEST_F(ArdbPollAdapter, RegistrationsBecomeReadPollablesAndTheOlderTwinGoesFirst) {
   int fds[2];
   ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
   IArdbPollImpl* poll = IArdbPollImpl::Create();
   poll->AddRef(poll);
   std::atomic<int> calls{0};
   ArdbPollFn fn = [](void* data) { (*static_cast<std::atomic<int>*>(data))++; };
   EXPECT_EQ(poll->Register(poll, 2, fn, &calls, fds[0]), ARDB_E_NOT_IMPLEMENTED);
   EXPECT_EQ(poll->Register(poll, 3, fn, &calls, fds[0]), ARDB_E_NOT_IMPLEMENTED);
   EXPECT_EQ(poll->GetRegistrationCount(), 0u);

   EXPECT_EQ(poll->Register(poll, 1, fn, &calls, fds[0]), ARDB_OK);
   EXPECT_EQ(poll->Register(poll, 1, fn, &calls, fds[0]), ARDB_OK);
   EXPECT_EQ(poll->GetRegistrationCount(), 2u);
   poll->Unregister(poll, 1, fn, &calls);
   EXPECT_EQ(poll->GetRegistrationCount(), 1u);
   poll->Unregister(poll, 1, fn, nullptr);  // no such registration
   EXPECT_EQ(poll->GetRegistrationCount(), 1u);

   // The remaining registration runs once the descriptor is readable; the
   // cancelled one never does.
   ASSERT_EQ(write(fds[1], "x", 1), 1);
   EXPECT_TRUE(WaitFor([&] { return calls.load() == 1; }));
   poll->Unregister(poll, 1, fn, &calls);
   poll->Release(poll);
   close(fds[0]);
   close(fds[1]);
}

class ArdbCallbackCtx : public TrevaloTesting::PoolThreadTest {
protected:
   void SetUp() override {
      PoolThreadTest::SetUp();
      Fundix::Ardb::CreateArdbSvc(Fundix::Service::GetDefaultLogger(), nullptr, service);
   }
   void TearDown() override {
      service = nullptr;
      PoolThreadTest::TearDown();
   }
   Ref<Fundix::Ardb::ArdbSvc> service;
};

TEST_F(ArdbCallbackCtx, ConnectionPathsAreReadFromTheMarker) {
   Ref<Fundix::Ardb::CallbackCtx> ctx;
   service->CreateCallbackCtx(ctx);
   EXPECT_EQ(ctx->GetConnectionPath("/x/##3_y/"), "/db/connection/#3/");
   EXPECT_EQ(ctx->GetConnectionPath("/x/##0_y/"), "");
   EXPECT_EQ(ctx->GetConnectionPath("/x/##12"), "/db/connection/#/");
   try {
      ctx->GetConnectionPath("/x/#3_y/");
      FAIL();
   } catch (const ArdbError& e) {
      EXPECT_EQ(e.GetCode(), ARDB_E_INVALID_ARGUMENT);
   }
}

// Registers on its context from inside its own call, and counts its calls.
struct Reentrant {
   void operator()(ArdbUpdateInfo*) {
      calls++;
      ctx->Unregister("/db/info/cmdEnabled");
      ctx->Register("/db/info/cmd", 0, Fundix::Ardb::CallbackCtx::UpdateFunctor([](ArdbUpdateInfo*) {}));
   }
   Fundix::Ardb::CallbackCtx* ctx;
   std::atomic<int>& calls;
};

TEST_F(ArdbCallbackCtx, FunctorsRunUnlockedAndASecondRegistrationKeepsTheFirst) {
   Ref<Fundix::Ardb::CallbackCtx> ctx;
   service->CreateCallbackCtx(ctx);
   std::atomic<int> calls{0};
   std::atomic<int> others{0};
   ctx->Register("/db/info/cmdEnabled", 2, Fundix::Ardb::CallbackCtx::UpdateFunctor(Reentrant{ctx.Get(), calls}));
   EXPECT_THROW(ctx->Register("/db/info/cmdEnabled", 2,
                              Fundix::Ardb::CallbackCtx::UpdateFunctor([&](ArdbUpdateInfo*) { others++; })),
                Fundix::AlreadyExistsException);

   ArdbCtx* writer = nullptr;
   ASSERT_EQ(Ardb_AllocCtx(service->GetDb(), 0, nullptr, &writer), ARDB_OK);
   EXPECT_EQ(Ardb_Set(writer, "/db/info/cmdEnabled/", "1"), ARDB_OK);
   EXPECT_TRUE(WaitFor([&] { return calls.load() == 1; }));
   EXPECT_EQ(others.load(), 0);
   Ardb_FreeCtx(writer);
}

TEST_F(ArdbCallbackCtx, AThrowingFunctorIsLoggedAndDeliveryGoesOn) {
   TrevaloTesting::LogCapture capture;
   Ref<Fundix::Ardb::CallbackCtx> ctx;
   service->CreateCallbackCtx(ctx);
   std::atomic<int> calls{0};
   ctx->Register("/db/info/cmdEnabled", 2,
                 Fundix::Ardb::CallbackCtx::UpdateFunctor(
                    [](ArdbUpdateInfo*) { throw Fundix::InvalidArgumentException("thrown"); }));
   ctx->Register("/db/info/cmd/##1/user", 2,
                 Fundix::Ardb::CallbackCtx::UpdateFunctor([&](ArdbUpdateInfo*) { calls++; }));
   ArdbCtx* writer = nullptr;
   ASSERT_EQ(Ardb_AllocCtx(service->GetDb(), 0, nullptr, &writer), ARDB_OK);
   EXPECT_EQ(Ardb_BeginTransaction(writer), ARDB_OK);
   EXPECT_EQ(Ardb_Set(writer, "/db/info/cmdEnabled/", "1"), ARDB_OK);
   EXPECT_EQ(Ardb_Set(writer, "/db/info/cmd/##1/user/", "u"), ARDB_OK);
   EXPECT_EQ(Ardb_EndTransaction(writer, 1), ARDB_OK);
   Ardb_FreeCtx(writer);
   EXPECT_TRUE(WaitFor([&] { return calls.load() == 1; }));
   EXPECT_TRUE(WaitFor(
      [&] { return capture.Records().find("Ardb callback failed: ") != std::string::npos; }));
}

TEST_F(ArdbCallbackCtx, ANotificationAfterTheLastReleaseIsDropped) {
   std::atomic<int> scheduled{0};
   Ref<Fundix::Ardb::CallbackCtx> ctx;
   service->CreateCallbackCtx(Fundix::Ardb::CallbackScheduler([&](Fundix::Ardb::CallbackCtx*) { scheduled++; }), ctx);
   uint64_t index = dynamic_cast<Fundix::Ardb::CallbackCtxImpl*>(ctx.Get())->GetIndex();
   Fundix::Ardb::CallbackCtxImpl::OnCtxNotify(reinterpret_cast<void*>(static_cast<uintptr_t>(index)));
   EXPECT_EQ(scheduled.load(), 1);
   ctx = nullptr;
   Fundix::Ardb::CallbackCtxImpl::OnCtxNotify(reinterpret_cast<void*>(static_cast<uintptr_t>(index)));
   EXPECT_EQ(scheduled.load(), 1);
}

}  // namespace
