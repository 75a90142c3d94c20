#pragma once
// The calendar service of the desktop: Evolution Data Server, reached over
// the session bus (its registry of sources, one calendar client per enabled
// calendar). Changes come from the registry's signals and from a live view
// of every calendar.
//
// Reads block on the bus: call them from one thread other than the main one.

#include <memory>
#include <string>

#include "platform/calendar_store.h"

namespace tavix {

class EdsCalendarStore final : public CalendarStore {
 public:
  struct Options {
    // Tests only: a web calendar added here trusts this server certificate
    // (PEM) for its host, as a user accepting it in a calendar app would.
    std::string trustedCertificate;
  };

  explicit EdsCalendarStore(Options options = {});
  ~EdsCalendarStore() override;

  EdsCalendarStore(const EdsCalendarStore&) = delete;
  EdsCalendarStore& operator=(const EdsCalendarStore&) = delete;

  bool available() override;
  std::vector<CalendarInfo> calendars() override;
  // The window in parts of a few hundred occurrences each. A calendar with
  // few events that reported no change since is read in one part, and the
  // same window again is answered from that read, for a few minutes.
  void readOccurrences(TimePoint from, TimePoint to, const Take& take) override;
  std::optional<SubscribeRefusal> subscribe(const std::string& link) override;

  // Seconds a new web calendar is given for the service's first read.
  static constexpr int firstReadSeconds = 10;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavix
