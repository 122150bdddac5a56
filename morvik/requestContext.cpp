#include "morvik/requestContext.h"

#include "fundix/main/assert.h"
#include "fundix/main/exception.h"
#include "fundix/main/narrow.h"

namespace Morvik {

using Fundix::System::Locker;

RequestContextImpl::RequestContextImpl(const RequestContextImpl& other)
   : LockableObjectImpl() {
   RequestContextImpl& source = const_cast<RequestContextImpl&>(other);
   Locker hold(&source);
   _values = source._values;
   _text = source._text;
   _authn = source._authn;
}

void RequestContextImpl::GetValue(const std::string& key, Fundix::Ref<Any>& out) {
   Locker hold(this);
   GetValueLocked(key, out);
}

void RequestContextImpl::GetValueLocked(const std::string& key, Fundix::Ref<Any>& out) {
   FUNDIX_ASSERT(this->IsLocked());
   auto found = _values.find(key);
   if (found == _values.end()) {
      out = nullptr;
   } else {
      out = found->second;
   }
}

void RequestContextImpl::SetValue(const std::string& key, Any* value) {
   Locker hold(this);
   auto found = _values.find(key);
   if (found != _values.end()) {
      if (value != nullptr) {
         throw Fundix::AlreadyExistsException();
      }
      _values.erase(found);
      return;
   }
   if (value != nullptr) {
      _values.emplace(key, value);
   }
}

void RequestContextImpl::GetKeys(std::set<std::string>& keys) {
   Locker hold(this);
   GetKeysLocked(keys);
}

void RequestContextImpl::GetKeysLocked(std::set<std::string>& keys) {
   FUNDIX_ASSERT(this->IsLocked());
   for (const auto& entry : _values) {
      keys.insert(entry.first);
   }
}

void RequestContextImpl::SetText(const std::string& text) {
   Locker hold(this);
   _text = text;
}

std::string RequestContextImpl::GetText() {
   Locker hold(this);
   return _text;
}

void RequestContextImpl::SetAuthnInfo(const AuthnInfo& info) {
   Locker hold(this);
   if (info.token != nullptr &&
       info.token->GetConfirmationKind() == SamlToken::HOLDER_OF_KEY &&
       info.signingKey.IsNull()) {
      throw Fundix::InvalidArgumentException(
         "Incomplete AuthnInfo: a Signing Key must be provided with Holder-of-Key tokens");
   }
   _authn = info;
}

AuthnInfo RequestContextImpl::GetAuthnInfo() {
   Locker hold(this);
   return _authn;
}

void RequestContextImpl::Merge(RequestContext* base, Fundix::Ref<RequestContext>& result) {
   FUNDIX_ASSERT(base != __null);
   RequestContextImpl* baseImpl = Fundix::Narrow<RequestContextImpl>(base);
   // The copy is not visible to anyone else yet: taking its lock while this
   // context's is held cannot deadlock.
   Fundix::Ref<RequestContextImpl> merged = new RequestContextImpl(*baseImpl);
   result = merged.Get();
   Locker hold(this);
   for (const auto& entry : _values) {
      merged->SetValue(entry.first, nullptr);
      merged->SetValue(entry.first, entry.second.Get());
   }
   if (!_text.empty()) {
      merged->SetText(_text);
   }
   if (_authn.token != nullptr) {
      merged->SetAuthnInfo(_authn);
   }
}

void RequestContextImpl::Clear() {
   Locker hold(this);
   _values.clear();
}

void CreateRequestContext(RequestContext* oldContext, Fundix::Ref<RequestContext>& result) {
   FUNDIX_ASSERT(oldContext == __null);
   result = new RequestContextImpl();
}

}  // namespace Morvik
