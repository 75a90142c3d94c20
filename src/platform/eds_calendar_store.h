#pragma once
// The calendar service of the desktop: Evolution Data Server, reached over
// the session bus (its registry of sources, one calendar client per enabled
// calendar). Changes come from the registry's signals and from a live view
// of every calendar.
//
// Reads block on the bus: call them from one thread other than the main one.

#include <memory>

#include "platform/calendar_store.h"

namespace tavix {

class EdsCalendarStore final : public CalendarStore {
 public:
  EdsCalendarStore();
  ~EdsCalendarStore() override;

  EdsCalendarStore(const EdsCalendarStore&) = delete;
  EdsCalendarStore& operator=(const EdsCalendarStore&) = delete;

  bool available() override;
  std::vector<CalendarInfo> calendars() override;
  std::vector<CalendarOccurrence> occurrences(TimePoint from, TimePoint to) override;
  bool subscribe(const std::string& link) override;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavix
