#pragma once
// The program's own updater. One cycle:
//   1. reads the release feed over HTTPS:
//        {"releases": [{"version": "0.2.0", "displayVersion": "0.2",
//                       "url": "https://…/tavix-0.2.0.tar.gz", "ed25519": "<base64>"}]}
//      and picks the newest release above the running version;
//   2. downloads its archive and checks the Ed25519 signature of the
//      archive's bytes against the built-in release key;
//   3. unpacks it with libarchive into a hidden folder beside the installed
//      copy, where it must hold the program and a "version" file naming the
//      release the feed promised (so an older signed archive can't pose as
//      a newer one);
//   4. exchanges that folder with the installed copy in one step;
//   5. starts the new copy and quits once it has said it runs. When it
//      doesn't, the old copy is put back and keeps running.
// The installed copy is never removed before the new one is verified and
// in place, and unpacked files never get group or other write access.

#include <string>

#include "core/ed25519.h"
#include "integrations/updater.h"

namespace tavix {

class Http;

class SelfUpdater final : public Updater {
 public:
  struct Options {
    std::string feedUrl = "https://api.tavix.app/updates/linux/releases.json";
    Ed25519::PublicKey publicKey = releaseKey();
    std::string bundlePath;            // the installed copy's folder
    std::string programName = "tavix"; // the program inside it
    std::string currentVersion;
    double startTimeoutSeconds = 20;
    std::function<void()> quit;
  };

  // The vendor's release key, built in.
  static Ed25519::PublicKey releaseKey();

  explicit SelfUpdater(Options options);
  void check() override;

  // "1.10.0" > "1.9.3"; missing parts count as 0.
  static bool isNewer(const std::string& candidate, const std::string& current);

  // Puts the finished folder `fresh` in place of `bundle` and starts the
  // program there. Once it runs, the old copy is removed and done gets none;
  // when it doesn't, the old copy is put back and done gets a sentence.
  // Runs on the main thread; done too.
  static void handOver(const std::string& fresh, const std::string& bundle, const std::string& programName,
                       double timeoutSeconds, std::function<void(const std::optional<std::string>& error)> done);
  // A copy that may replace itself holds a "version" file beside the program.
  static bool isSelfContained(const std::string& bundle);

 private:
  struct Release {
    std::string version, displayVersion, url, signature;
  };
  void feedArrived(int status, const std::string& body, const std::string& error);
  void archiveArrived(const Release& release, int status, const std::string& body, const std::string& error);
  void install(const Release& release, const std::string& archive);
  void finish(std::optional<UpdateError> error);
  void say(UpdateEvent event);
  UpdateError error(const std::string& description, int code = 1) const;

  Options options_;
  bool busy_ = false;
};

}  // namespace tavix
