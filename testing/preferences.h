// Preferences of the procedural libraries set for the life of the object
// (one dictionary in the first slot of the preference state).
#pragma once

#include <cstdint>
#include <string>

#include "lib/config/preference.h"
#include "lib/dict/dictionary.h"

namespace TrevaloTesting {

class Preferences {
public:
   Preferences() : _dict(Dictionary_Create()), _state{true, {_dict}} {
      Preference_SetState(&_state);
   }
   ~Preferences() {
      Preference_SetState(nullptr);
      Dictionary_Free(_dict);
   }
   Preferences(const Preferences&) = delete;
   Preferences& operator=(const Preferences&) = delete;

   void SetLong(const char* name, int32_t value) {
      Dictionary_Set(_dict, &value, DICT_LONG, name);
   }
   void SetString(const char* name, const std::string& value) {
      const char* text = value.c_str();
      Dictionary_Set(_dict, &text, DICT_STRING, name);
   }

private:
   Dictionary* _dict;
   PreferenceState _state;
};

}  // namespace TrevaloTesting
