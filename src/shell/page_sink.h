#pragma once
// Where the host's scripts for the page go: the web view (the dashboard
// window), or a recorder in tests.

#include <string>
#include <string_view>

namespace tavix {

class PageSink {
 public:
  virtual ~PageSink() = default;
  // Evaluates a script in the page without waiting for a result.
  virtual void evaluate(const std::string& script) = 0;

  // Ends the messages the host hands the page, which come seconds or
  // minutes apart at rest. The web view sends a script's value back, and the
  // host's side rebuilds it as a script value, in a script context it starts
  // afresh once it has been idle a few seconds: milliseconds of work, and
  // the heap's own thread awake for a while after. A symbol can't be sent
  // back, so nothing comes back to rebuild. The scripts that come many a
  // second (the orb's levels, keys as they are typed) keep that context warm
  // and end without it: the page's refusal of a symbol costs them more.
  static constexpr std::string_view kNoResult = ", Symbol()";
};

}  // namespace tavix
