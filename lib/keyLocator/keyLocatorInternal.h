// What the units of the key-locator library share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/keyLocator/keyLocator.h"
#include "lib/keyLocator/passwordPrompt.h"

// A node of the given type with nothing in it.
KeyLocator* KeyLocatorNewNode(int32_t type);
// An indirect record of the type with every field absent.
KeyLocatorIndirect* KeyLocatorNewIndirect(int32_t type);

// Destroys the tree it holds unless it is released.
class KeyLocatorHolder {
public:
   KeyLocatorHolder() = default;
   explicit KeyLocatorHolder(KeyLocator* locator) : _locator(locator) {}
   ~KeyLocatorHolder() { KeyLocator_Destroy(_locator); }
   KeyLocatorHolder(const KeyLocatorHolder&) = delete;
   KeyLocatorHolder& operator=(const KeyLocatorHolder&) = delete;

   KeyLocator* Get() const { return _locator; }
   KeyLocator** Out() { return &_locator; }
   void Reset(KeyLocator* locator) {
      KeyLocator_Destroy(_locator);
      _locator = locator;
   }
   KeyLocator* Release() {
      KeyLocator* locator = _locator;
      _locator = nullptr;
      return locator;
   }

private:
   KeyLocator* _locator = nullptr;
};

// The wrapping password of the rawkey form, read from its preference; a
// new text the caller wipes and frees with Util_ZeroFreeString.
char* KeyLocatorWrappingPassword();
