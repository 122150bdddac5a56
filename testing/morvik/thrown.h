// The message of what a call throws, for tests that check exception texts.
#pragma once

#include <functional>
#include <string>

namespace TrevaloTesting {

// The what() of the exception of class E that f throws; a text saying so
// when f returns or throws something else.
template <class E, class F>
std::string ThrownMessage(F f) {
   try {
      f();
   } catch (const E& e) {
      return e.what();
   } catch (...) {
      return "an exception of another class";
   }
   return "no exception";
}

// Whether what throw_ throws is caught by a handler for E.
template <class E>
bool CaughtAs(const std::function<void()>& throw_) {
   try {
      throw_();
   } catch (const E&) {
      return true;
   } catch (...) {
      return false;
   }
   return false;
}

}  // namespace TrevaloTesting
