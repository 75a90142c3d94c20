#pragma once
// One occurrence of an iCalendar event (VEVENT) as a CalendarOccurrence:
// the pure part of reading the calendar service, kept apart so that it can
// be checked on iCalendar text.

#include <optional>
#include <string>
#include <vector>

#include "platform/calendar_store.h"

typedef struct _ICalComponent ICalComponent;
typedef struct _ICalTime ICalTime;
typedef struct _ICalTimezone ICalTimezone;

namespace tavix::IcalEvent {

// `me`: the user's own addresses (lower case, without "mailto:"); the first
// attendee with one of them decides "declined". Dates and floating times
// are read in `local`.
CalendarOccurrence occurrence(ICalComponent* event, ICalTime* start, ICalTime* end, ICalTimezone* local,
                              const std::string& calendarId, const std::vector<std::string>& me);

// The same for the first VEVENT of iCalendar text, at its own DTSTART and
// DTEND (or DURATION), in the named zone ("Europe/London"; "" for UTC);
// none when the text holds no event with a start.
std::optional<CalendarOccurrence> fromText(const std::string& ics, const std::string& zone,
                                           const std::string& calendarId, const std::vector<std::string>& me);

}  // namespace tavix::IcalEvent
