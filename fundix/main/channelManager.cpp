#include "fundix/main/channelManager.h"

#include <sstream>
#include <typeinfo>
#include <utility>
#include <vector>

#include "fundix/main/exception.h"
#include "fundix/main/logger.h"
#include "fundix/main/stringUtil.h"
#include "fundix/system/systemFactory.h"
#include "fundix/system/threadPool.h"

namespace Fundix::Service {

struct ChannelManager::Message {
   Ref<Object> object;
   bool toSubtree;
   int32_t generation;
};

class ChannelManager::Queue : public ObjectImpl {
public:
   Queue(ChannelManager* manager, std::string name) : _manager(manager), _name(std::move(name)) {}

   std::string ToString() const override {
      std::ostringstream out;
      out << ObjectImpl::ToString() << " name=" << _name
          << " parent=" << static_cast<const void*>(_parent.Get())
          << " numReaders=" << _readers.size() << " numTreeReaders=" << _treeReaders.size()
          << " numWriters=" << _numWriters;
      return out.str();
   }

   // Queues the message, and the dispatch work item unless one is queued or
   // running. The manager lock is held.
   void Enqueue(Object* message, bool toSubtree);
   // The work item: delivers until the queue is found empty.
   void Dispatch();
   // Removes an abandoned channel from the map. The manager lock is held.
   void RemoveIfAbandoned();

   Ref<Queue> _parent;
   Ref<ChannelManager> _manager;  // null once removed
   std::list<Ref<ReaderImpl>> _readers;
   std::list<Ref<ReaderImpl>> _treeReaders;
   int32_t _numWriters = 0;
   std::string _name;
   std::deque<Message> _messages;
   bool _triggered = false;
};

class ChannelManager::EndpointBase : public virtual ChannelEndpoint, public ObjectImpl {
public:
   explicit EndpointBase(Queue* queue) : _queue(queue), _name(queue->_name) {}

   std::string GetName() override { return _name; }

protected:
   // Detaches this endpoint from its channel under the manager lock; the
   // channel's last reference may go only after the lock is released.
   template <typename Detach>
   void CloseWith(Detach detach) {
      if (_queue.IsNull()) {
         return;
      }
      Ref<ChannelManager> manager = _queue->_manager;
      Ref<Queue> queue;
      {
         System::Locker lock(manager.Get());
         if (_queue.IsNull()) {
            return;
         }
         detach();
         _queue->RemoveIfAbandoned();
         queue.Swap(_queue);
      }
   }

   Ref<Queue> _queue;  // null after Close
   const std::string _name;
};

class ChannelManager::ReaderImpl : public virtual ChannelReader, public EndpointBase {
public:
   ReaderImpl(Queue* queue, const ChannelCallback& callback, int32_t generation, bool tree)
      : EndpointBase(queue), _callback(callback), _generation(generation), _tree(tree) {}

   void Close() override {
      CloseWith([this] {
         _callback.Clear();
         std::list<Ref<ReaderImpl>>& list = _tree ? _queue->_treeReaders : _queue->_readers;
         list.erase(_position);
      });
   }

   ChannelCallback _callback;  // guarded by the manager lock; empty after Close
   std::list<Ref<ReaderImpl>>::iterator _position;
   const int32_t _generation;
   const bool _tree;
};

class ChannelManager::TreeReaderImpl : public ReaderImpl {
public:
   TreeReaderImpl(Queue* queue, const ChannelCallback& callback, int32_t generation)
      : ReaderImpl(queue, callback, generation, true) {}
};

class ChannelManager::WriterImpl : public virtual ChannelWriter, public EndpointBase {
public:
   explicit WriterImpl(Queue* queue) : EndpointBase(queue) {}

   void Close() override { CloseWith([this] { --_queue->_numWriters; }); }

   void Write(Object* message, bool toSubtree) override {
      Ref<Queue> queue = _queue;
      if (queue.IsNull()) {
         throw InvalidStateException("Channel writer is closed");
      }
      ChannelManager* manager = queue->_manager.Get();
      System::Locker lock(manager);
      queue->Enqueue(message, false);
      if (!toSubtree) {
         return;
      }
      auto it = manager->_channels.find(queue->_name);
      for (++it; it != manager->_channels.end() && StartsWith(it->first, queue->_name); ++it) {
         it->second->Enqueue(message, true);
      }
   }
};

void ChannelManager::Queue::Enqueue(Object* message, bool toSubtree) {
   FUNDIX_ASSERT(_manager->IsLocked());
   if (_readers.empty() && _treeReaders.empty()) {
      if (toSubtree) {
         return;
      }
      bool listened = false;
      for (Queue* ancestor = _parent.Get(); ancestor != nullptr && !listened;
           ancestor = ancestor->_parent.Get()) {
         listened = !ancestor->_treeReaders.empty();
      }
      if (!listened) {
         return;
      }
   }
   _messages.push_back(Message{Ref<Object>(message), toSubtree, _manager->_createGeneration});
   if (!_triggered) {
      // A failure leaves the message pending; the next post tries again.
      System::GetThreadPool()->QueueWork(Functor<void>(Ref<Queue>(this), &Queue::Dispatch));
      _triggered = true;
      ++_manager->_numTriggered;
   }
}

void ChannelManager::Queue::Dispatch() {
   Ref<ChannelManager> manager = _manager;  // a triggered channel is never removed
   manager->Lock();
   FUNDIX_ASSERT(_triggered);
   while (!_messages.empty()) {
      std::deque<Message> taken;
      taken.swap(_messages);
      std::list<Ref<ReaderImpl>> direct(_readers);
      direct.insert(direct.end(), _treeReaders.begin(), _treeReaders.end());
      std::list<Ref<ReaderImpl>> ancestors;
      for (Queue* ancestor = _parent.Get(); ancestor != nullptr;
           ancestor = ancestor->_parent.Get()) {
         ancestors.insert(ancestors.end(), ancestor->_treeReaders.begin(),
                          ancestor->_treeReaders.end());
      }
      if (direct.empty() && ancestors.empty()) {
         break;  // nobody listens: the taken messages are dropped
      }
      manager->Unlock();
      for (const Message& message : taken) {
         manager->Deliver(message, direct);
         if (!message.toSubtree) {
            manager->Deliver(message, ancestors);
         }
      }
      // Released outside the lock: a message's destructor may use the
      // channels.
      taken.clear();
      direct.clear();
      ancestors.clear();
      manager->Lock();
   }
   _triggered = false;
   if (--manager->_numTriggered == 0) {
      manager->_generation = manager->_createGeneration;
   }
   RemoveIfAbandoned();
   manager->Unlock();
}

void ChannelManager::Queue::RemoveIfAbandoned() {
   FUNDIX_ASSERT(_manager->IsLocked());
   if (!_readers.empty() || !_treeReaders.empty() || _numWriters != 0 || _triggered) {
      return;
   }
   std::map<std::string, Ref<Queue>>& channels = _manager->_channels;
   auto self = channels.find(_name);
   FUNDIX_ASSERT(self != channels.end());
   for (auto it = std::next(self); it != channels.end() && StartsWith(it->first, _name); ++it) {
      Queue* child = it->second.Get();
      if (child->_parent.IsNull() || child->_parent.Get() == this ||
          child->_parent->_name.size() < _name.size()) {
         child->_parent = _parent;
      }
   }
   _parent = nullptr;
   Ref<Queue> keep(this);  // the map's reference goes with its entry
   channels.erase(self);
   // The caller holds a reference of its own to the manager, whose lock it
   // still holds.
   _manager = nullptr;
}

ChannelManager::ChannelManager() = default;

std::string ChannelManager::ToString() const {
   ChannelManager* self = const_cast<ChannelManager*>(this);
   System::Locker lock(self);
   std::ostringstream out;
   out << ObjectImpl::ToString() << " generation=" << _generation
       << " createGeneration=" << _createGeneration << " numTriggered=" << _numTriggered
       << "\n";
   for (const auto& entry : _channels) {
      out << entry.second->ToString() << "\n";
   }
   return out.str();
}

ChannelManager::Queue* ChannelManager::GetQueue(const std::string& name) {
   FUNDIX_ASSERT(IsLocked());
   if (name.empty() || name[0] != '/') {
      throw InvalidArgumentException();
   }
   std::string normalised = name;
   if (normalised.back() != '/') {
      normalised += '/';
   }
   auto found = _channels.find(normalised);
   if (found != _channels.end()) {
      return found->second.Get();
   }
   Ref<Queue> queue = new Queue(this, normalised);
   auto inserted = _channels.emplace(normalised, queue).first;
   for (std::string prefix = normalised; prefix.size() >= 2;) {
      size_t slash = prefix.rfind('/', prefix.size() - 2);
      if (slash == std::string::npos) {
         break;
      }
      prefix.resize(slash + 1);
      auto parent = _channels.find(prefix);
      if (parent != _channels.end()) {
         queue->_parent = parent->second;
         break;
      }
   }
   for (auto it = std::next(inserted); it != _channels.end() && StartsWith(it->first, normalised);
        ++it) {
      Queue* descendant = it->second.Get();
      if (descendant->_parent.IsNull() || descendant->_parent->_name.size() <= normalised.size()) {
         descendant->_parent = queue;
      }
   }
   return queue.Get();
}

void ChannelManager::CreateReader(const std::string& name, const ChannelCallback& callback,
                                  bool tree, Ref<ChannelReader>& out) {
   System::Locker lock(this);
   Queue* queue = GetQueue(name);
   int32_t generation = ++_createGeneration;
   Ref<ReaderImpl> reader = tree ? new TreeReaderImpl(queue, callback, generation)
                                 : new ReaderImpl(queue, callback, generation, false);
   std::list<Ref<ReaderImpl>>& list = tree ? queue->_treeReaders : queue->_readers;
   reader->_position = list.insert(list.end(), reader);
   out = reader;
}

void ChannelManager::CreateWriter(const std::string& name, Ref<ChannelWriter>& out) {
   System::Locker lock(this);
   Queue* queue = GetQueue(name);
   Ref<WriterImpl> writer = new WriterImpl(queue);
   ++queue->_numWriters;
   out = writer;
}

void ChannelManager::Deliver(const Message& message, const std::list<Ref<ReaderImpl>>& readers) {
   for (const Ref<ReaderImpl>& reader : readers) {
      ChannelCallback callback;
      {
         System::Locker lock(this);
         int32_t messageAge = static_cast<int32_t>(static_cast<uint32_t>(message.generation) -
                                                   static_cast<uint32_t>(_generation));
         int32_t readerAge = static_cast<int32_t>(static_cast<uint32_t>(reader->_generation) -
                                                  static_cast<uint32_t>(_generation));
         if (reader->_callback.IsNull() || messageAge < readerAge) {
            continue;
         }
         callback = reader->_callback;
      }
      // A callback that throws must not leave its channel triggered for
      // good: the failure is logged and delivery goes on.
      try {
         callback.Invoke(reader.Get(), message.object.Get());
      } catch (const Exception& e) {
         Logger* logger = GetDefaultLogger();
         Log2(logger, Level::Error, "Channel %1: reader callback failed: %2", reader->GetName(),
              e);
      } catch (const std::exception& e) {
         Logger* logger = GetDefaultLogger();
         Log3(logger, Level::Error, "Channel %1: reader callback failed: %2(%3)",
              reader->GetName(), e.what(), typeid(e).name());
      } catch (...) {
         Logger* logger = GetDefaultLogger();
         Log1(logger, Level::Error, "Channel %1: reader callback failed: unknown exception",
              reader->GetName());
      }
   }
}

}  // namespace Fundix::Service
