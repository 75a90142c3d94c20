#pragma once
// The program's own updater. One cycle:
//   1. reads the release feed over HTTPS:
//        {"releases": [{"version": "0.2.0", "displayVersion": "0.2",
//                       "url": "https://…/tavix-0.2.0.tar.gz", "ed25519": "<base64>"}]}
//      and picks the newest release above the running version;
//   2. makes sure the installed copy's folder is an install (it holds its
//      manifest and nothing the manifest doesn't list, see
//      platform/install_folder.h); otherwise it stops here, changing nothing;
//   3. streams the release's archive into a file in a hidden folder beside
//      the installed copy, up to a size limit, and checks the Ed25519
//      signature of the file's bytes against the release key;
//   4. unpacks it with libarchive (bounded in entries and bytes) beside the
//      archive, where it must hold exactly what its manifest names (the
//      manifest it keeps decides what the next update removes), the program,
//      and a "version" file naming the release the feed promised (so an
//      older signed archive can't pose as a newer one);
//   5. exchanges that folder with the installed copy in one step;
//   6. starts the new copy and quits once it has said it runs, removing only
//      the old copy's listed files. When it doesn't start, the old copy is
//      put back and keeps running; when it can't be put back, both copies
//      stay where they are and the sentence says where the old one is.
// The installed copy is never removed before the new one is verified and
// in place, and unpacked files never get group or other write access.

#include <cstdint>
#include <optional>
#include <string>

#include "core/ed25519.h"
#include "integrations/updater.h"

namespace tavix {

class Http;
struct HttpResponse;

class SelfUpdater final : public Updater {
 public:
  struct Options {
    std::string feedUrl = "https://api.tavix.app/updates/linux/releases.json";
    // None: the build has no release key and doesn't update itself.
    std::optional<Ed25519::PublicKey> publicKey = releaseKey();
    std::string bundlePath;            // the installed copy's folder
    std::string programName = "tavix"; // the program inside it
    std::string currentVersion;
    double startTimeoutSeconds = 20;
    std::uint64_t maxDownloadBytes = std::uint64_t{256} << 20;
    std::uint64_t maxUnpackedBytes = std::uint64_t{1} << 30;
    std::uint64_t maxEntries = 20000;
    std::function<void()> quit;
  };

  // The release key the build was configured with (TAVIX_RELEASE_PUBLIC_KEY);
  // none when it has none.
  static std::optional<Ed25519::PublicKey> releaseKey();

  explicit SelfUpdater(Options options);
  void check() override;
  bool canUpdate() const override { return options_.publicKey.has_value(); }

  // "1.10.0" > "1.9.3"; missing parts count as 0.
  static bool isNewer(const std::string& candidate, const std::string& current);

  // Puts the finished install `fresh` in place of the install `bundle` and
  // starts the program there. Once it runs, the old copy's listed files are
  // removed and done gets none; when it doesn't, the old copy is put back
  // and done gets a sentence of what happened: where the old copy is when it
  // couldn't go back, and whatever couldn't be moved out of the new one.
  // Runs on the main thread; done too.
  static void handOver(const std::string& fresh, const std::string& bundle, const std::string& programName,
                       double timeoutSeconds, std::function<void(const std::optional<std::string>& error)> done);
  // Why the copy in `bundle` can't replace itself, as a sentence; none when it can.
  static std::optional<std::string> cannotReplace(const std::string& bundle);

 private:
  struct Release {
    std::string version, displayVersion, url, signature;
  };
  void feedArrived(int status, const std::string& body, const std::string& error);
  void archiveArrived(const Release& release, const HttpResponse& response);
  void install(const Release& release);
  void abort(const std::string& why, int code);
  void cleanUp();  // removes what is left of this cycle's work folder
  void finish(std::optional<UpdateError> error);
  void say(UpdateEvent event);
  UpdateError error(const std::string& description, int code = 1) const;

  Options options_;
  bool busy_ = false;
  std::string work_;  // this cycle's hidden folder beside the installed copy
};

}  // namespace tavix
