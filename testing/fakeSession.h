// A session for tests of the code that registers and uses sessions (the
// system has no session implementation of its own). It keeps its objects by
// key, counts its invalidations and lets a test wait for the first one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "fundix/main/exception.h"
#include "fundix/main/object.h"
#include "fundix/main/session.h"

namespace TrevaloTesting {

class FakeSessionUser : public Fundix::SessionUser, public Fundix::ObjectImpl {
public:
   explicit FakeSessionUser(const std::string& name) : _name(name) {}
   std::string GetUserName() override { return _name; }

private:
   std::string _name;
};

class FakeSession : public Fundix::Session, public Fundix::ObjectImpl {
public:
   explicit FakeSession(const std::string& id = "session-1", int64_t expiration = -1,
                        const std::string& userName = "", const std::string& clientIP = "")
      : _id(id), _clientIP(clientIP), _expiration(expiration) {
      if (!userName.empty()) {
         _user = new FakeSessionUser(userName);
      }
   }

   const std::string& GetId() override { return _id; }
   void GetUser(Fundix::Ref<Fundix::SessionUser>& out) override { out = _user; }
   std::string GetClientIP() override { return _clientIP; }
   void GetSessionObject(const std::string& key,
                         Fundix::Ref<Fundix::SessionObject>& out) override {
      std::lock_guard<std::mutex> hold(_mutex);
      ThrowIfInvalidated();
      auto it = _objects.find(key);
      out = it == _objects.end() ? nullptr : it->second;
   }
   void SetSessionObject(const std::string& key, Fundix::SessionObject* object) override {
      std::lock_guard<std::mutex> hold(_mutex);
      ThrowIfInvalidated();
      if (_refuseNewObjects) {
         throw Fundix::InvalidStateException();
      }
      if (object == nullptr) {
         _objects.erase(key);
      } else {
         _objects[key] = object;
      }
   }
   int64_t GetExpirationTime() override { return _expiration.load(); }
   void Invalidate() override {
      std::lock_guard<std::mutex> hold(_mutex);
      _invalidations++;
      _changed.notify_all();
   }
   bool IsInvalidated() override {
      std::lock_guard<std::mutex> hold(_mutex);
      return _invalidations > 0;
   }
   void CollectStats(Fundix::PerfCounter::LwStatsBuilder& builder) override {
      builder.Accumulate("Fake", 1);
   }

   void SetExpirationTime(int64_t micros) { _expiration.store(micros); }
   // From now on SetSessionObject throws as an invalidated session's does,
   // while GetSessionObject still answers.
   void RefuseNewObjects() {
      std::lock_guard<std::mutex> hold(_mutex);
      _refuseNewObjects = true;
   }
   int Invalidations() {
      std::lock_guard<std::mutex> hold(_mutex);
      return _invalidations;
   }
   // Waits up to a minute (a bound for a broken test, not a timing claim)
   // for the first invalidation; false when none came.
   bool WaitForInvalidation() {
      std::unique_lock<std::mutex> hold(_mutex);
      return _changed.wait_for(hold, std::chrono::minutes(1), [this] { return _invalidations > 0; });
   }

private:
   void ThrowIfInvalidated() {
      if (_invalidations > 0) {
         throw Fundix::InvalidStateException();
      }
   }

   const std::string _id;
   const std::string _clientIP;
   Fundix::Ref<Fundix::SessionUser> _user;
   std::atomic<int64_t> _expiration;
   std::mutex _mutex;
   std::condition_variable _changed;
   std::map<std::string, Fundix::Ref<Fundix::SessionObject>> _objects;
   int _invalidations = 0;
   bool _refuseNewObjects = false;
};

}  // namespace TrevaloTesting
