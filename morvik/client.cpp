#include "morvik/client.h"

#include "fundix/main/assert.h"
#include "fundix/system/tls.h"
#include "public/morvik/Primitive.h"

namespace Morvik {

namespace {

// The slot of the threads' current request contexts; its key is allocated
// during static initialisation and freed at process exit.
Fundix::System::TlsRef<RequestContext> gThreadContext;

}  // namespace

Fundix::Ref<RequestContext> GetThreadRequestContext() { return gThreadContext.Get(); }

void SetThreadRequestContext(RequestContext* context) { gThreadContext.Set(context); }

StubImpl::StubImpl(const std::string& identifier, StubAdapter* adapter, RequestContext* context)
   : _identifier(identifier), _adapter(adapter), _context(context) {}

StubImpl::~StubImpl() = default;

MoRef* StubImpl::GetMoRef() const {
   MoRef* cached = _moRef.Peek();
   if (cached != nullptr) {
      return cached;
   }
   // Threads racing here each build one; the first to publish wins and the
   // others' objects go with their local references.
   Fundix::Ref<MoRef> made = new MoRef(GetType(), _identifier);
   return _moRef.PublishIfEmpty(made.Get());
}

Fundix::Ref<RequestContext> StubImpl::GetCallRequestContext() const {
   Fundix::Ref<RequestContext> thread = GetThreadRequestContext();
   if (thread && _context) {
      Fundix::Ref<RequestContext> merged;
      thread->Merge(_context.Get(), merged);
      return merged;
   }
   return thread ? thread : _context;
}

void StubImpl::InvokeMethodNoTask(ManagedMethod* method, const Arguments& arguments,
                                  Fundix::Ref<Any>& result) {
   Fundix::Ref<RequestContext> context = GetCallRequestContext();
   _adapter->InvokeMethodNoTask(GetMoRef(), method, arguments, context.Get(), result);
}

void StubImpl::InvokeMethod(ManagedMethod* method, const Arguments& arguments,
                            Fundix::Ref<Any>& result) {
   Fundix::Ref<RequestContext> context = GetCallRequestContext();
   _adapter->InvokeMethod(GetMoRef(), method, arguments, context.Get(), result);
}

void StubImpl::InvokeMethodScheduledNoTask(ManagedMethod* method, const Arguments& arguments,
                                           const ScheduledCallCompletion& completion,
                                           Fundix::Ref<Fundix::System::ScheduledItem>& item) {
   Fundix::Ref<RequestContext> context = GetCallRequestContext();
   _adapter->InvokeMethodScheduledNoTask(GetMoRef(), method, arguments, context.Get(), completion,
                                         item);
}

void StubImpl::InvokeMethodScheduled(ManagedMethod* method, const Arguments& arguments,
                                     const ScheduledCallCompletion& completion,
                                     Fundix::Ref<Fundix::System::ScheduledItem>& item) {
   Fundix::Ref<RequestContext> context = GetCallRequestContext();
   _adapter->InvokeMethodScheduled(GetMoRef(), method, arguments, context.Get(), completion, item);
}

void StubImpl::SetRequestContext(RequestContext* context) { _context = context; }

void StubAdapter::Close(Fundix::Exception*) { throw Fundix::NotSupportedException(); }

ScopedRequestContextValue::ScopedRequestContextValue(Fundix::Object* held, const std::string& key,
                                                     const std::string& value)
   : _active(true), _key(key), _held(held) {
   Fundix::Ref<RequestContext> context = GetThreadRequestContext();
   if (!context) {
      CreateRequestContext(nullptr, context);
      SetThreadRequestContext(context.Get());
   }
   context->GetValue(_key, _saved);
   if (_saved) {
      context->SetValue(_key, nullptr);
   }
   context->SetValue(_key, Fundix::Ref<Any>(new Primitive<std::string>(value)).Get());
}

ScopedRequestContextValue::~ScopedRequestContextValue() {
   if (_active) {
      Fundix::Ref<RequestContext> requestContext = GetThreadRequestContext();
      FUNDIX_ASSERT(requestContext != __null);
      requestContext->SetValue(_key, nullptr);
      if (_saved) {
         requestContext->SetValue(_key, _saved.Get());
      }
   }
}

void ScopedRequestContextValue::Assign(const std::string& key, const std::string& value) {
   if (_active && key == _key) {
      Fundix::Ref<RequestContext> requestContext = GetThreadRequestContext();
      FUNDIX_ASSERT(requestContext != __null);
      requestContext->SetValue(_key, nullptr);
      requestContext->SetValue(_key, Fundix::Ref<Any>(new Primitive<std::string>(value)).Get());
      return;
   }
   // The new key is set before the old one is restored: the second scope
   // sets it, takes over this scope's place and restores the old key as it
   // ends.
   ScopedRequestContextValue moved(_held.Get(), key, value);
   std::swap(_active, moved._active);
   std::swap(_key, moved._key);
   _saved.Swap(moved._saved);
}

ThrowingTruncatingWriter::ThrowingTruncatingWriter(Fundix::Writer* inner, size_t limit)
   : _inner(inner), _limit(limit) {}

void ThrowingTruncatingWriter::Write(const char* data, int32_t length) {
   if (length < 0) {
      return;
   }
   size_t remaining = _limit - _written;
   if (static_cast<size_t>(length) <= remaining) {
      _inner->Write(data, length);
      _written += static_cast<size_t>(length);
      return;
   }
   if (remaining > 0) {
      _inner->Write(data, static_cast<int32_t>(remaining));
   }
   throw StopVisiting();
}

void ThrowingTruncatingWriter::Close() { _inner->Close(); }

}  // namespace Morvik
