// The URI authority pattern as a regular expression (Boost.Regex, Perl
// syntax), the oracle against which the HTTP layer's linear authority
// matcher is checked. Only for short texts: its nested optional groups
// backtrack exponentially on a long text that fails late.
#pragma once

#include <boost/regex.hpp>

#include <stdexcept>
#include <string>

namespace TrevaloTesting {

enum class PatternResult { Match, NoMatch, Error };

// Groups 2, 6 and 10 (user information, host, port) of a whole-text match,
// undecoded; empty for a group that took no part.
inline PatternResult AuthorityByPattern(const std::string& text, std::string& userInfo,
                                        std::string& host, std::string& port) {
   static const boost::regex pattern(
      "^((([\\w.~-]?(%[0-9a-fA-F][0-9a-fA-F])?[!$&'()*+,;=]?[:]?)+)@)?"
      "((([\\w.~-]?(%[0-9a-fA-F][0-9a-fA-F])?[!$&'()*+,;=]?)+)(:([0-9]+))?)$");
   try {
      boost::smatch match;
      if (!boost::regex_match(text, match, pattern)) {
         return PatternResult::NoMatch;
      }
      userInfo = match[2].matched ? match[2].str() : "";
      host = match[6].matched ? match[6].str() : "";
      port = match[10].matched ? match[10].str() : "";
      return PatternResult::Match;
   } catch (const std::runtime_error&) {
      return PatternResult::Error;  // too complex to decide
   }
}

}  // namespace TrevaloTesting
