// The process's in-memory publish-and-subscribe hub. Writers post
// reference-counted messages to named channels ("/a/b/"); every reader
// registered on a channel when a message is posted receives it later, on a
// thread of the thread pool, through its callback. Channels form a tree by
// name: a tree reader also receives what is posted below its channel, and a
// writer may post to its channel and every channel below it at once.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <string>

#include "fundix/main/lockableImpl.h"
#include "public/fundix/common.h"
#include "public/fundix/functor.h"

namespace Fundix::Service {

class ChannelEndpoint : public virtual Object {
public:
   // The normalised channel name (ends with "/").
   virtual std::string GetName() = 0;
   // Unregisters the endpoint; a second Close does nothing.
   virtual void Close() = 0;
};

class ChannelReader : public virtual ChannelEndpoint {};

class ChannelWriter : public virtual ChannelEndpoint {
public:
   // Posts to the channel and, with toSubtree, to every channel below it.
   // WrongThreadException on a thread outside the thread pool, whose work
   // queue delivers the message; InvalidStateException after Close.
   virtual void Write(Object* message, bool toSubtree) = 0;
};

// The reader and the message; runs on a pool thread, never inside Write.
using ChannelCallback = Functor<void, ChannelReader*, Object*>;

class ChannelManager : public System::LockableObjectImpl {
public:
   class Queue;

   ChannelManager();

   // " generation=.. createGeneration=.. numTriggered=..", then one line
   // per channel.
   std::string ToString() const override;

   // A name that is empty or does not begin with "/" throws
   // InvalidArgumentException "Invalid argument".
   void CreateReader(const std::string& name, const ChannelCallback& callback, bool tree,
                     Ref<ChannelReader>& out);
   void CreateWriter(const std::string& name, Ref<ChannelWriter>& out);

private:
   class EndpointBase;
   class ReaderImpl;
   class TreeReaderImpl;
   class WriterImpl;
   struct Message;

   // Finds or makes the channel of the name; the caller holds the lock.
   Queue* GetQueue(const std::string& name);
   // One message to the readers of a list, each checked and called outside
   // the lock; a callback that throws is logged and the others still run.
   void Deliver(const Message& message, const std::list<Ref<ReaderImpl>>& readers);

   std::map<std::string, Ref<Queue>> _channels;
   int32_t _numTriggered = 0;
   int32_t _generation = 0;
   int32_t _createGeneration = 0;
};

}  // namespace Fundix::Service
