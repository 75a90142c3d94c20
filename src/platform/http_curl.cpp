/*
 * Carries out HTTP requests with libcurl's multi interface on one worker thread. send() wraps a
 * request in a Transfer, and add() queues it under mu and wakes the worker, whose loop starts it,
 * drives it and ends it when it completes, fails or falls silent. A redirect that may be followed
 * sends the same Transfer through begin() again, under the deadline set at the start. finish()
 * posts the answer to the request's queue or, without one, to the main thread. When a host name
 * can't be found, a second thread looks up a known host to tell a wrong name from a missing
 * connection.
 */
#include "platform/http_curl.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/main_thread.h"
#include "platform/serial_queue.h"

namespace tavix {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr const char* kTimedOut = "The request timed out.";
constexpr const char* kCancelled = "The request was cancelled.";
constexpr const char* kTooManyRedirects = "There were too many HTTP redirects.";
// The response's header block, all lines together.
constexpr std::size_t kMaxHeaderBytes = 256 * 1024;

// The kind of a failed transfer.
HttpFailure kindOf(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailure::hostNotFound;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpFailure::insecure;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return HttpFailure::connectionLost;
    // CURLE_COULDNT_CONNECT lands here too: it has no kind of its own, only a sentence in
    // describe().
    default:
      return HttpFailure::other;
  }
}

// One sentence from libcurl's own words: capitalised, with a full stop.
std::string asSentence(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) return "The request failed.";
  if (text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
  if (text.back() != '.') text += '.';
  return text;
}

// The sentence for a failed transfer, worded for people.
std::string describe(CURLcode code, const char* detail) {
  switch (kindOf(code)) {
    case HttpFailure::timedOut:
      return kTimedOut;
    case HttpFailure::hostNotFound:
      return "A server with the specified hostname could not be found.";
    case HttpFailure::insecure:
      return "An SSL error has occurred and a secure connection to the server cannot be made.";
    case HttpFailure::connectionLost:
      return "The network connection was lost.";
    default:
      break;
  }
  if (code == CURLE_COULDNT_CONNECT) return "Could not connect to the server.";
  // configure() empties the buffer behind detail before each hop, so an empty one means libcurl
  // left no text for this failure and its general text for the code serves.
  return asSentence(detail && *detail ? detail : curl_easy_strerror(code));
}

// The result points into the caller's characters, so it lives no longer than they do. The end also
// loses CR and LF because libcurl passes header lines with their line ending.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void globalInit() {
  // Clients may be made on several threads, and not every libcurl build lets curl_global_init()
  // run twice at once; call_once lets the first caller do it while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

struct CurlHttp::Impl {
  // One request with all its redirect hops, owned by one place at a time: incoming, active,
  // check.waiting or finish(). It stays at one heap address while its unique_ptr moves, which the
  // callbacks need, as configure() gives libcurl raw pointers to it and to its error buffer.
  struct Transfer {
    HttpRequest request;
    Completion done;
    SerialQueue* queue = nullptr;
    SteadyClock::time_point deadline;  // the whole exchange
    SteadyClock::duration idle{};      // the longest silence
    SteadyClock::time_point lastActivity;
    curl_off_t seenDown = 0, seenUp = 0;
    std::size_t headerBytes = 0;
    bool tooLarge = false;
    int file = -1;              // request.saveTo, once made
    std::size_t bodyBytes = 0;  // of the current response
    std::string fileError;      // why the body couldn't be written there
    int redirects = 0;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    HttpResponse response;
    char error[CURL_ERROR_SIZE] = {};

    void heard() { lastActivity = SteadyClock::now(); }
    bool silent(SteadyClock::time_point now) const { return now - lastActivity >= idle; }

    // The easy handle must be out of the multi handle by now, so each path removes it before the
    // Transfer can go. finish() sets file to -1 after closing it, which keeps the descriptor from
    // being closed twice.
    ~Transfer() {
      curl_slist_free_all(headers);
      if (easy) curl_easy_cleanup(easy);
      if (file >= 0) ::close(file);
    }

    // Takes a piece of the body, into memory or the file; false stops the transfer.
    bool take(const char* data, std::size_t n) {
      // bodyBytes never exceeds the limit, so the subtraction can't wrap, whereas adding n first
      // could overflow under a huge limit. With a limit of 262144 and 262000 bytes taken, 144 more
      // fit and 145 stop the transfer.
      if (n > request.maxBodyBytes - bodyBytes) {
        tooLarge = true;
        return false;
      }
      bodyBytes += n;
      if (file < 0) {
        response.body.append(data, n);
        return true;
      }
      while (n > 0) {
        const ssize_t w = ::write(file, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          // A write of zero bytes sets no errno, so it is reported as a full disk.
          fileError = std::strerror(w < 0 ? errno : ENOSPC);
          return false;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
      }
      return true;
    }
  };

  Impl(Options o, const Http& client) : options(std::move(o)), owner(client) {
    globalInit();
    multi = curl_multi_init();
    for (const auto& entry : options.connectTo) connectTo = curl_slist_append(connectTo, entry.c_str());
    // Started last: run() uses multi, connectTo and options without a lock, so they must be
    // complete before the thread exists.
    thread = std::thread([this] { run(); });
    pthread_setname_np(thread.native_handle(), "tavix.http");
  }

  ~Impl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    // Joined after the worker, since only the worker starts or replaces this thread.
    if (check.thread.joinable()) check.thread.join();  // it hands its transfers on first
    curl_multi_cleanup(multi);
    curl_slist_free_all(connectTo);
  }

  void add(std::unique_ptr<Transfer> t) {
    std::unique_lock lock(mu);
    if (stopping) {
      lock.unlock();
      finish(std::move(t), failure(kCancelled));
      return;
    }
    incoming.push_back(std::move(t));
    lock.unlock();
    // A wake-up sent while the worker isn't polling is kept for its next curl_multi_poll(), so a
    // request added between its swap and its wait isn't left lying.
    curl_multi_wakeup(multi);
  }

  static HttpResponse failure(const std::string& sentence, HttpFailure kind = HttpFailure::other, int code = 0) {
    HttpResponse r;
    r.error = sentence;
    r.failure = kind;
    r.curlCode = code;
    return r;
  }

  static void finish(std::unique_ptr<Transfer> t, HttpResponse response) {
    // Closed before the job is posted, so the completion finds the file finished. Only a file this
    // transfer created has a descriptor here; a path that open() refused is left alone. Any HTTP
    // status keeps the file, an error page's included, and status 0 deletes it.
    if (t->file >= 0) {
      ::close(t->file);
      t->file = -1;
      if (response.status == 0) ::unlink(t->request.saveTo.c_str());
    }
    // The Transfer goes when finish() returns, perhaps before the job runs, so the job owns the
    // completion and the response.
    auto job = [done = std::move(t->done), response = std::move(response)] { done(response); };
    if (t->queue) {
      t->queue->async(std::move(job));
    } else {
      MainThread::post(std::move(job));
    }
  }

  // The worker thread: starts new transfers, drives the running ones and
  // finishes the completed ones until the client is destroyed.
  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      bool stop = false;
      {
        std::lock_guard lock(mu);
        // Taken under the same lock as the flag: once stopping is set, add() queues nothing more,
        // so fresh then holds the last requests there will be.
        fresh.swap(incoming);
        stop = stopping;
      }
      if (stop) {
        for (auto& t : fresh) finish(std::move(t), failure(kCancelled));
        for (auto& [easy, t] : active) {
          curl_multi_remove_handle(multi, easy);
          finish(std::move(t), failure(kCancelled));
        }
        active.clear();
        return;
      }
      for (auto& t : fresh) begin(std::move(t));
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        // Read out first: msg is no longer valid once completed() removes the handle from multi.
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        completed(easy, code);
      }
      // Returns early when a socket is ready, a libcurl timer is due or curl_multi_wakeup() is
      // called; otherwise the time from endSilentOnes() bounds the wait.
      curl_multi_poll(multi, nullptr, 0, endSilentOnes(), nullptr);
    }
  }

  // Ends the transfers that have been silent for their time-out; answers
  // how long the worker may wait before the next one could be (ms). With
  // nothing running it sleeps until a request or the end wakes it.
  int endSilentOnes() {
    const auto now = SteadyClock::now();
    auto wait = std::chrono::milliseconds(active.empty() ? 60000 : 1000);
    for (auto it = active.begin(); it != active.end();) {
      Transfer& t = *it->second;
      if (t.silent(now)) {
        curl_multi_remove_handle(multi, it->first);
        std::unique_ptr<Transfer> gone = std::move(it->second);
        it = active.erase(it);
        finish(std::move(gone), failure(kTimedOut, HttpFailure::timedOut, CURLE_OPERATION_TIMEDOUT));
        continue;
      }
      // With an idle of 400 ms and the last activity 150 ms ago, 250 ms are left and the wait is
      // 251. The extra millisecond makes up for the cast rounding down, which could wake the
      // worker just before the limit.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.lastActivity + t.idle - now);
      wait = std::min(wait, left + std::chrono::milliseconds(1));
      ++it;
    }
    return static_cast<int>(std::max<long long>(wait.count(), 1));
  }

  // Sends the transfer's current request (the first, or one after a redirect).
  void begin(std::unique_ptr<Transfer> t) {
    // Runs for each hop, so a redirect's target is checked like the first address. A refusal on
    // the first hop comes before the file is created.
    if (auto why = HttpRules::refusal(t->request)) {
      finish(std::move(t), failure(*why, HttpFailure::refused));
      return;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->deadline - SteadyClock::now());
    // Besides ending late hops, this keeps 0 from CURLOPT_TIMEOUT_MS, where it would mean no limit
    // at all. A request with 60 s in all that spent 20 s on a redirect gets about 40000 ms for the
    // next hop.
    if (left.count() <= 0) {
      finish(std::move(t), failure(kTimedOut, HttpFailure::timedOut, CURLE_OPERATION_TIMEDOUT));
      return;
    }
    if (!t->request.saveTo.empty() && t->file < 0) {
      // O_EXCL makes open() fail when anything has this name, a symbolic link included, so nothing
      // already there is overwritten; 0600 lets only the owner read it. Later hops reuse the
      // descriptor, as the name would be taken by then.
      t->file = ::open(t->request.saveTo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (t->file < 0) {
        finish(std::move(t), failure("Couldn't keep the answer: " + std::string(std::strerror(errno)) + "."));
        return;
      }
    }
    configure(*t, left.count());
    // Silence is counted from here, not from send(), or time spent in the queue or on an earlier
    // hop would count against it.
    t->heard();
    CURL* easy = t->easy;
    active[easy] = std::move(t);
    curl_multi_add_handle(multi, easy);
  }

  void configure(Transfer& t, long timeoutMs) {
    if (t.easy) {
      // Drops the options of the last hop, so they are all set anew below. Only after this may the
      // old header list be freed, as the handle pointed to it until now.
      curl_easy_reset(t.easy);
    } else {
      t.easy = curl_easy_init();
    }
    curl_slist_free_all(t.headers);
    t.headers = nullptr;
    t.response = {};
    t.error[0] = '\0';
    t.seenDown = t.seenUp = 0;
    t.headerBytes = 0;
    t.tooLarge = false;
    // A followed redirect starts the body again.
    t.bodyBytes = 0;
    // The offset must go back as well: emptying alone would leave zero bytes where the redirect's
    // body had been.
    if (t.file >= 0 && (::ftruncate(t.file, 0) != 0 || ::lseek(t.file, 0, SEEK_SET) != 0)) {
      t.fileError = std::strerror(errno);
    }
    CURL* e = t.easy;
    const HttpRequest& r = t.request;

    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    if (!options.caFile.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
      // Takes away the default certificate directory, so caFile alone decides who is trusted.
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
    if (connectTo) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connectTo);

    if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.method == "GET" && r.body.empty()) {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      // The size goes first: COPYPOSTFIELDS copies that many bytes at once, and without it would
      // stop at the first zero byte. This branch also takes a GET that has a body, and
      // CUSTOMREQUEST then puts its method in place of POST.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.data());
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    bool hasExpect = false;
    for (const auto& [name, value] : r.headers) {
      // "Name;" is how libcurl sends a header with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.headers = curl_slist_append(t.headers, line.c_str());
      hasExpect = hasExpect || strcasecmp(name.c_str(), "Expect") == 0;
    }
    if (!hasExpect) t.headers = curl_slist_append(t.headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);

    // The body arrives decoded (gzip, deflate): the limit is on what the
    // answer becomes, and passing it stops the transfer.
    curl_easy_setopt(
        e, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
          auto* tr = static_cast<Transfer*>(user);
          tr->heard();
          // Any count other than the one offered makes libcurl end the transfer with a write
          // error; completed() then finds the real cause in tooLarge or fileError.
          return tr->take(data, size * n) ? size * n : 0;
        });
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Bytes moving either way (an upload included) count as activity.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(
        e, CURLOPT_XFERINFOFUNCTION,
        +[](void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) -> int {
          auto* tr = static_cast<Transfer*>(user);
          // libcurl also calls this while nothing moves, so only a changed count is taken as
          // activity.
          if (down != tr->seenDown || up != tr->seenUp) {
            tr->seenDown = down;
            tr->seenUp = up;
            tr->heard();
          }
          return 0;
        });
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(
        e, CURLOPT_HEADERFUNCTION, +[](char* data, size_t size, size_t n, void* user) -> size_t {
          auto* tr = static_cast<Transfer*>(user);
          tr->heard();
          tr->headerBytes += size * n;
          if (tr->headerBytes > kMaxHeaderBytes) {
            tr->tooLarge = true;
            return 0;
          }
          const std::string_view line = trimBlanks(std::string_view(data, size * n));
          if (line.starts_with("HTTP/")) {
            tr->response.headers.clear();  // a new response (after 100 Continue, say)
          } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // "Location: /end\r\n" is kept as "Location" and "/end". The blank line that closes
            // the block has no colon and is passed over.
            tr->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                              std::string(trimBlanks(line.substr(colon + 1))));
          }
          return size * n;
        });
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  }

  void completed(CURL* easy, CURLcode code) {
    // Comes first, since the handle may next be freed by finish() or configured again by begin().
    curl_multi_remove_handle(multi, easy);
    auto node = active.extract(easy);
    if (node.empty()) return;
    std::unique_ptr<Transfer> t = std::move(node.mapped());

    // This and fileError are looked at before code, which would show only libcurl's write error
    // for them.
    if (t->tooLarge) {
      finish(std::move(t), failure(HttpSentence::tooLarge, HttpFailure::tooLarge, static_cast<int>(code)));
      return;
    }
    if (!t->fileError.empty()) {
      finish(std::move(t), failure("Couldn't keep the answer: " + t->fileError + "."));
      return;
    }
    if (code != CURLE_OK) {
      if (kindOf(code) == HttpFailure::hostNotFound) {
        nameNotFound(std::move(t), code);
        return;
      }
      HttpResponse r = failure(describe(code, t->error), kindOf(code), static_cast<int>(code));
      finish(std::move(t), std::move(r));
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    HttpResponse response = std::move(t->response);
    response.status = static_cast<int>(status);
    response.url = t->request.url;

    if (HttpRules::isRedirect(response.status)) {
      const auto location = response.header("Location");
      const auto target = location ? HttpRules::resolve(response.url, *location) : std::nullopt;
      if (target && HttpRules::mayFollow(t->request, response.url, *target)) {
        // With maxRedirects 3 the count is 0, 1 and 2 for the redirects that are followed, and the
        // fourth redirect response ends here.
        if (t->redirects >= options.maxRedirects) {
          finish(std::move(t), failure(kTooManyRedirects));
          return;
        }
        ++t->redirects;
        t->request = HttpRules::redirected(t->request, response.status, *target);
        begin(std::move(t));
        return;
      }
      // Refused: the redirect response is the answer.
    }
    finish(std::move(t), std::move(response));
  }

  // ---- a name that could not be found ----

  // The host's name is wrong, or the machine has no working connection: the
  // latter when the network monitor says so, or when the name of a host the
  // program always uses can't be found either. That one is looked up on a
  // thread of its own (other transfers go on), once for every transfer that
  // waits meanwhile, and the answer serves for a few seconds.
  void nameNotFound(std::unique_ptr<Transfer> t, CURLcode code) {
    if (!owner.networkUp()) {
      finish(std::move(t), failure(HttpSentence::offline, HttpFailure::offline, static_cast<int>(code)));
      return;
    }
    std::lock_guard lock(check.mu);
    // A result 4 s old answers at once; one 12 s old, or none yet, leads to a new look-up.
    if (!check.running && check.at && SteadyClock::now() - *check.at < kLookupCheckKept) {
      finishLookupFailure(std::move(t), code, check.works);
      return;
    }
    check.waiting.emplace_back(std::move(t), code);
    // The running check takes this transfer too, since it empties waiting under the same lock that
    // clears running.
    if (check.running) return;
    check.running = true;
    // Holding check.mu here can't deadlock: a thread that has cleared running doesn't take the
    // lock again.
    if (check.thread.joinable()) check.thread.join();  // the last check has handed its transfers on
    try {
      check.thread = std::thread([this] {
        const bool works = lookupWorks(options.knownHost);
        std::vector<std::pair<std::unique_ptr<Transfer>, CURLcode>> waiting;
        {
          std::lock_guard held(check.mu);
          check.works = works;
          check.at = SteadyClock::now();
          check.running = false;
          waiting.swap(check.waiting);
        }
        for (auto& [w, c] : waiting) finishLookupFailure(std::move(w), c, works);
      });
    } catch (const std::system_error&) {
      // No thread for the check: the name is taken as not found.
      check.running = false;
      for (auto& [w, c] : check.waiting) finishLookupFailure(std::move(w), c, true);
      check.waiting.clear();
    }
  }

  static void finishLookupFailure(std::unique_ptr<Transfer> t, CURLcode code, bool lookupsWork) {
    // Made before t is moved, as describe() is given the Transfer's error buffer.
    HttpResponse r = lookupsWork
                         ? failure(describe(code, t->error), HttpFailure::hostNotFound, static_cast<int>(code))
                         : failure(HttpSentence::offline, HttpFailure::offline, static_cast<int>(code));
    finish(std::move(t), std::move(r));
  }

  static bool lookupWorks(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found) ::freeaddrinfo(found);
    return rc == 0;
  }

  static constexpr auto kLookupCheckKept = std::chrono::seconds(10);
  struct LookupCheck {
    std::mutex mu;
    std::vector<std::pair<std::unique_ptr<Transfer>, CURLcode>> waiting;  // guarded by mu
    bool running = false;                                                 // guarded by mu
    std::optional<SteadyClock::time_point> at;                            // guarded by mu
    bool works = true;                                                    // guarded by mu
    // Not guarded by mu: the worker alone starts and joins it, until ~Impl() joins it after the
    // worker has ended.
    std::thread thread;
  } check;

  Options options;
  const Http& owner;  // says whether the machine has a network
  CURLM* multi = nullptr;
  curl_slist* connectTo = nullptr;

  std::mutex mu;
  std::vector<std::unique_ptr<Transfer>> incoming;  // guarded by mu
  bool stopping = false;                            // guarded by mu

  // The worker thread's own.
  std::map<CURL*, std::unique_ptr<Transfer>> active;
  std::thread thread;
};

CurlHttp::CurlHttp() : CurlHttp(Options{}) {}

// The Http base is complete before impl_ is made and is destroyed after it, so Impl may keep the
// reference to *this.
CurlHttp::CurlHttp(Options options) : impl_(std::make_unique<Impl>(std::move(options), *this)) {}

CurlHttp::~CurlHttp() = default;

void CurlHttp::send(HttpRequest request, Completion done, SerialQueue* queue) {
  auto t = std::make_unique<Impl::Transfer>();
  // Clamped to a day, so any number of seconds makes a deadline.
  const auto ms = [](double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(std::clamp(seconds, 0.0, 86400.0) * 1000.0));
  };
  t->idle = ms(request.timeoutSeconds);
  // Read before request is moved away. The total is never shorter than the silence allowed: 1 s
  // and 0.4 s give 1 s, 5 s and 10 s give 10 s. The clock starts here, so waiting for the worker
  // counts.
  t->deadline = SteadyClock::now() + std::max(ms(request.totalSeconds), ms(request.timeoutSeconds));
  t->request = std::move(request);
  t->done = std::move(done);
  t->queue = queue;
  impl_->add(std::move(t));
}

}  // namespace tavix
