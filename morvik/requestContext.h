// The request context: what travels with a SOAP request besides its
// arguments. A map from key to value, each value becoming one element of the
// request's SOAP header ("operationID" is the key the system itself sets); a
// free text; and the authentication information that decides whether the
// request carries a WS-Security header and is signed.
//
// Stubs and threads hold contexts; a call made under both runs under their
// merge, the thread's values winning. Values are shared, never copied.
//
// A context has its own non-recursive lock. Every operation takes it except
// the ...Locked ones, whose caller holds it already (to read several things
// from one state, as the security header does).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "fundix/crypto/keys.h"
#include "fundix/main/lockableImpl.h"
#include "morvik/samlToken.h"
#include "public/morvik/any.h"

namespace Morvik {

// Who the request is made for and how it is signed; copied by value, the
// copies sharing the token and the key.
struct AuthnInfo {
   std::shared_ptr<const SamlToken> token;  // null: no WS-Security header
   Fundix::Ref<Fundix::Crypto::PrivateKey> signingKey;  // null: not signed
   // How long a signed request stays valid, in seconds; 0 stands for
   // RequestContext::DEFAULT_REQUEST_LIFETIME_SECONDS, applied where the
   // header is written.
   int64_t requestLifetime = 0;
};

class RequestContext : public virtual Fundix::System::LockableObject {
public:
   static constexpr int64_t DEFAULT_REQUEST_LIFETIME_SECONDS = 60;

   // out becomes the value of key, or null when the key is absent.
   virtual void GetValue(const std::string& key, Fundix::Ref<Any>& out) = 0;
   virtual void GetValueLocked(const std::string& key, Fundix::Ref<Any>& out) = 0;
   // Adds key with value. A key already present with a value throws
   // AlreadyExistsException "Already Exists" and changes nothing; a null
   // value removes the key (nothing happens when it is absent). Replacing is
   // therefore a removal followed by an addition.
   virtual void SetValue(const std::string& key, Any* value) = 0;
   // Adds every key to keys, which is not emptied first.
   virtual void GetKeys(std::set<std::string>& keys) = 0;
   virtual void GetKeysLocked(std::set<std::string>& keys) = 0;
   virtual void SetText(const std::string& text) = 0;
   virtual std::string GetText() = 0;
   // A holder-of-key token without a signing key throws
   // InvalidArgumentException and changes nothing.
   virtual void SetAuthnInfo(const AuthnInfo& info) = 0;
   virtual AuthnInfo GetAuthnInfo() = 0;
   // The context's own information; the caller holds the lock while it uses it.
   virtual const AuthnInfo& GetAuthnInfoLocked() = 0;
   // result becomes a new context: base (a RequestContextImpl, not null)
   // overlaid with this one. This context's values replace base's under the
   // same keys, its text replaces base's unless empty, and its authentication
   // information replaces base's when it has a token. Neither context
   // changes. A base of another class throws TypeMismatchException, result
   // unchanged; a holder-of-key token without key throws
   // InvalidArgumentException with result holding the partly merged context.
   virtual void Merge(RequestContext* base, Fundix::Ref<RequestContext>& result) = 0;
   // Removes every value; text and authentication information stay.
   virtual void Clear() = 0;
};

class RequestContextImpl : public virtual RequestContext,
                           public Fundix::System::LockableObjectImpl {
public:
   RequestContextImpl() = default;
   // A copy made under other's lock, with a lock of its own; the values are
   // shared.
   RequestContextImpl(const RequestContextImpl& other);
   RequestContextImpl& operator=(const RequestContextImpl&) = delete;

   void GetValue(const std::string& key, Fundix::Ref<Any>& out) override;
   void GetValueLocked(const std::string& key, Fundix::Ref<Any>& out) override;
   void SetValue(const std::string& key, Any* value) override;
   void GetKeys(std::set<std::string>& keys) override;
   void GetKeysLocked(std::set<std::string>& keys) override;
   void SetText(const std::string& text) override;
   std::string GetText() override;
   void SetAuthnInfo(const AuthnInfo& info) override;
   AuthnInfo GetAuthnInfo() override;
   const AuthnInfo& GetAuthnInfoLocked() override { return _authn; }
   void Merge(RequestContext* base, Fundix::Ref<RequestContext>& result) override;
   void Clear() override;

private:
   // Ordered by byte-wise comparison of the keys.
   std::map<std::string, Fundix::Ref<Any>> _values;
   std::string _text;
   AuthnInfo _authn;
};

// Stores a new empty context into result; oldContext must be null.
void CreateRequestContext(RequestContext* oldContext, Fundix::Ref<RequestContext>& result);

}  // namespace Morvik
