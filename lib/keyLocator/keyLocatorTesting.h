// For tests and fuzz targets: a KeyLocatorState made and released the way
// a caller of the library does it.
#pragma once

#include <cstring>

#include "lib/crypto/cryptoKey.h"
#include "lib/keyLocator/keyLocator.h"
#include "lib/keyLocator/passwordPrompt.h"
#include "lib/lock/rankLock.h"

namespace KeyLocatorTesting {

class State {
public:
   explicit State(bool cacheEnabled, KeyLocatorPasswordCallback callback = nullptr,
                  void* callbackData = nullptr) {
      memset(&_state, 0, sizeof _state);
      _state.lock = RankLock_CreateExclLock("keyLocatorTestState", 0);
      _state.cacheEnabled = cacheEnabled;
      _state.callback = callback;
      _state.callbackData = callbackData;
   }
   ~State() {
      for (int32_t i = 0; i < _state.numCacheEntries; i++) {
         Util_ZeroFreeString(_state.cache[i].name);
         CryptoKey_Unref(_state.cache[i].key);
      }
      RankLock_DestroyExclLock(_state.lock);
   }
   State(const State&) = delete;
   State& operator=(const State&) = delete;

   KeyLocatorState* Get() { return &_state; }
   KeyLocatorState* operator->() { return &_state; }

private:
   KeyLocatorState _state;
};

}  // namespace KeyLocatorTesting
