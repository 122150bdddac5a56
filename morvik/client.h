// The client side of managed objects: the stub base every generated stub
// derives from, the calling thread's current request context and the scope
// that sets one of its values, and the writer that ends a dump at a limit.
//
// A call carries one request context: the merge of the thread's current
// context over the stub's own when both exist (the thread's values win),
// else whichever exists, else none.
#pragma once

#include <cstddef>
#include <string>

#include "fundix/main/writer.h"
#include "morvik/requestContext.h"
#include "morvik/stubAdapter.h"
#include "public/morvik/managedObject.h"

namespace Morvik {

class StubImpl : public virtual Stub, public Fundix::ObjectImpl {
public:
   // identifier: the object's id on the server ("ServiceInstance"); adapter
   // and context (may be null) are held by reference.
   StubImpl(const std::string& identifier, StubAdapter* adapter, RequestContext* context);
   ~StubImpl() override;
   StubImpl(const StubImpl&) = delete;
   StubImpl& operator=(const StubImpl&) = delete;

   // Built on first use from GetType and the identifier, without server
   // identity; safe on several threads at once (they all get one object).
   MoRef* GetMoRef() const override;

   void InvokeMethodNoTask(ManagedMethod* method, const Arguments& arguments,
                           Fundix::Ref<Any>& result) override;
   void InvokeMethod(ManagedMethod* method, const Arguments& arguments,
                     Fundix::Ref<Any>& result) override;
   void InvokeMethodScheduledNoTask(ManagedMethod* method, const Arguments& arguments,
                                    const ScheduledCallCompletion& completion,
                                    Fundix::Ref<Fundix::System::ScheduledItem>& item) override;
   void InvokeMethodScheduled(ManagedMethod* method, const Arguments& arguments,
                              const ScheduledCallCompletion& completion,
                              Fundix::Ref<Fundix::System::ScheduledItem>& item) override;

   StubAdapter* GetAdapter() const override { return _adapter.Get(); }
   RequestContext* GetRequestContext() const override { return _context.Get(); }
   void SetRequestContext(RequestContext* context) override;

   const std::string& GetIdentifier() const { return _identifier; }

   // The context a call of this stub made now on this thread carries (see
   // the top of this file); null when neither exists.
   Fundix::Ref<RequestContext> GetCallRequestContext() const;

private:
   const std::string _identifier;
   mutable Fundix::AtomicRef<MoRef> _moRef;  // set once, on first use
   const Fundix::Ref<StubAdapter> _adapter;
   Fundix::Ref<RequestContext> _context;
};

// The calling thread's current request context, or null (also when the
// thread's slot holds an object that is not a request context).
Fundix::Ref<RequestContext> GetThreadRequestContext();
// Installs context (null: none) as the calling thread's current context;
// the thread keeps a reference until it is replaced or the thread ends.
void SetThreadRequestContext(RequestContext* context);

// Sets one value of the thread's current request context for the life of
// the scope (installing an empty context first when the thread has none)
// and restores the value the key had before when it ends. Not reference
// counted; lives on the stack of the thread whose context it changes.
class ScopedRequestContextValue {
public:
   // held (may be null) is only kept alive until the scope ends.
   ScopedRequestContextValue(Fundix::Object* held, const std::string& key,
                             const std::string& value);
   ~ScopedRequestContextValue();
   ScopedRequestContextValue(const ScopedRequestContextValue&) = delete;
   ScopedRequestContextValue& operator=(const ScopedRequestContextValue&) = delete;

   // The same key: changes the value in place (the value to restore stays
   // the one from before the scope). Another key: sets the new key, then
   // restores the old one.
   void Assign(const std::string& key, const std::string& value);

private:
   bool _active = false;
   std::string _key;
   Fundix::Ref<Any> _saved;
   Fundix::Ref<Fundix::Object> _held;
};

// Thrown by ThrowingTruncatingWriter at its limit to end a serialization
// walk; a plain value, not a runtime exception.
struct StopVisiting {};

// Passes at most limit bytes on to its inner writer; the write that would
// pass the limit hands on what still fits and throws StopVisiting.
class ThrowingTruncatingWriter : public virtual Fundix::Writer, public Fundix::ObjectImpl {
public:
   ThrowingTruncatingWriter(Fundix::Writer* inner, size_t limit);

   void Write(const char* data, int32_t length) override;
   void Close() override;

   size_t GetWritten() const { return _written; }

private:
   Fundix::Ref<Fundix::Writer> _inner;
   size_t _limit;
   size_t _written = 0;
};

}  // namespace Morvik
