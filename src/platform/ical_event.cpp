#include "platform/ical_event.h"

// The libical-glib API is marked unstable; this code follows the installed version.
#define LIBICAL_GLIB_UNSTABLE_API 1
#include <libical-glib/libical-glib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "platform/gobject_ref.h"

namespace tavix::IcalEvent {

namespace {

std::string text(const char* s) { return s ? s : ""; }

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string address(const char* value) {
  std::string a = lower(text(value));
  if (a.rfind("mailto:", 0) == 0) a.erase(0, 7);
  return a;
}

bool has(ICalComponent* event, ICalPropertyKind kind) {
  return GObjectRef<ICalProperty>(i_cal_component_get_first_property(event, kind)) != nullptr;
}

std::chrono::system_clock::time_point at(ICalTime* t, ICalTimezone* local) {
  // The zone belongs to the time (not a new reference); dates and floating
  // times have none and are read in the local zone.
  ICalTimezone* own = i_cal_time_is_date(t) ? nullptr : i_cal_time_get_timezone(t);
  const time_t secs = i_cal_time_as_timet_with_zone(t, own ? own : local);
  return std::chrono::system_clock::from_time_t(secs);
}

bool declinedBy(ICalComponent* event, const std::vector<std::string>& me) {
  for (GObjectRef<ICalProperty> p(i_cal_component_get_first_property(event, I_CAL_ATTENDEE_PROPERTY)); p;
       p.reset(i_cal_component_get_next_property(event, I_CAL_ATTENDEE_PROPERTY))) {
    const std::string who = address(i_cal_property_get_attendee(p.get()));
    if (std::find(me.begin(), me.end(), who) == me.end()) continue;
    GObjectRef<ICalParameter> status(i_cal_property_get_first_parameter(p.get(), I_CAL_PARTSTAT_PARAMETER));
    return status && i_cal_parameter_get_partstat(status.get()) == I_CAL_PARTSTAT_DECLINED;
  }
  return false;
}

}  // namespace

CalendarOccurrence occurrence(ICalComponent* event, ICalTime* start, ICalTime* end, ICalTimezone* local,
                              const std::string& calendarId, const std::vector<std::string>& me) {
  CalendarOccurrence o;
  o.uid = text(i_cal_component_get_uid(event));
  o.eventId = o.uid.empty() ? "" : calendarId + ":" + o.uid;
  o.calendarId = calendarId;
  o.title = text(i_cal_component_get_summary(event));
  o.location = text(i_cal_component_get_location(event));
  o.notes = text(i_cal_component_get_description(event));
  if (GObjectRef<ICalProperty> url(i_cal_component_get_first_property(event, I_CAL_URL_PROPERTY)); url) {
    o.url = text(i_cal_property_get_url(url.get()));
  }
  o.allDay = i_cal_time_is_date(start);
  o.start = at(start, local);
  o.end = end && !i_cal_time_is_null_time(end) ? at(end, local) : o.start;
  o.repeats = has(event, I_CAL_RRULE_PROPERTY) || has(event, I_CAL_RDATE_PROPERTY) ||
              has(event, I_CAL_RECURRENCEID_PROPERTY);
  o.declined = declinedBy(event, me);
  return o;
}

std::optional<CalendarOccurrence> fromText(const std::string& ics, const std::string& zone,
                                           const std::string& calendarId, const std::vector<std::string>& me) {
  GObjectRef<ICalComponent> root(i_cal_component_new_from_string(ics.c_str()));
  if (!root) return std::nullopt;
  GObjectRef<ICalComponent> event;
  if (i_cal_component_isa(root.get()) == I_CAL_VEVENT_COMPONENT) {
    event.reset(static_cast<ICalComponent*>(g_object_ref(root.get())));
  } else {
    event.reset(i_cal_component_get_first_component(root.get(), I_CAL_VEVENT_COMPONENT));
  }
  if (!event) return std::nullopt;
  GObjectRef<ICalTime> start(i_cal_component_get_dtstart(event.get()));
  if (!start || i_cal_time_is_null_time(start.get())) return std::nullopt;
  GObjectRef<ICalTime> end(i_cal_component_get_dtend(event.get()));
  ICalTimezone* local =
      zone.empty() ? i_cal_timezone_get_utc_timezone() : i_cal_timezone_get_builtin_timezone(zone.c_str());
  if (!local) return std::nullopt;
  return occurrence(event.get(), start.get(), end.get(), local, calendarId, me);
}

}  // namespace tavix::IcalEvent
