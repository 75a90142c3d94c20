// Commands served by the other subsystems: sales, voice, calendar, mail,
// signature, weather, feedback, updates and links.

#include "bridge/dispatcher.h"

namespace tavix {

void addServiceCommands(Dispatcher::Table& table) {
  // Accepted now; each reaches its subsystem when that is connected.
  for (const char* name :
       {"openEvent", "openMail", "openDraft", "refreshWeather", "chooseSignature", "saveSignaturePng",
        "deleteSignature", "calendarConnect", "calendarSubscribe", "openInternetAccounts", "openCalendar", "openURL",
        "metaRefresh", "checkForUpdates", "sales", "emailRefresh", "feedback", "refreshElevenLabsUsage",
        "voiceSessionStart", "voiceSessionStop", "voiceTurn", "voiceSpeak", "testElevenLabsVoice"}) {
    table[name] = [](AppDelegate&, const Payload&) {};
  }
}

}  // namespace tavix
