// The real program with the real dashboard page under the test display. A
// driver script put beside the page (tests/e2e_web/driver_*.js) works the
// page's own controls and reports through the host's "log" command; at each
// checkpoint the test looks at the data folder and the stored settings, then
// lets the driver go on. A confirmation the program asks is answered through
// the accessibility bus, as a user's click would.
//
// TAVIX_E2E_SHOTS=<folder> also saves a screenshot of the display at each
// checkpoint, named after it (run one test at a time for clean pictures).

#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/config.h"
#include "platform/main_thread.h"
#include "platform/x11_windows.h"
#include "tests/companion_standin.h"
#include "tests/https_server.h"
#include "tests/image_fixtures.h"
#include "tests/mp3_fixture.h"
#include "tests/pcm_tone.h"
#include "tests/private_home.h"
#include "tests/business_routes.h"
#include "tests/sales_routes.h"
#include "tests/temp_dir.h"

namespace tavix {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool servicesRunning() { return std::getenv("DISPLAY") && std::getenv("TAVIX_SERVICES_DIR"); }

json readJson(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  return json::parse(in, nullptr, false);
}

// The member or null, for a look into JSON that may not have it.
json at(const json& object, const std::string& key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json() : *it;
}

json item(const json& todos, const std::string& id) {
  for (const auto& it : at(todos, "items")) {
    if (at(it, "id") == id) return it;
  }
  return nullptr;
}

std::vector<std::string> ids(const json& todos) {
  std::vector<std::string> out;
  for (const auto& it : at(todos, "items")) out.push_back(at(it, "id").is_string() ? it["id"].get<std::string>() : "");
  return out;
}

bool isIsoTime(const json& v) {
  static const std::regex form(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  return v.is_string() && std::regex_match(v.get<std::string>(), form);
}

long long msSince1970() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A time stamp in milliseconds, written within the last ten minutes.
bool isRecentStamp(const json& v) {
  if (!v.is_number_integer()) return false;
  const long long now = msSince1970();
  const auto ms = v.get<long long>();
  return ms <= now && ms > now - 600000;
}

// ---- the accessibility bus ----

struct Unref {
  void operator()(void* object) const {
    if (object) g_object_unref(object);
  }
};
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

std::string nameOf(AtspiAccessible* node) {
  g_autofree gchar* name = atspi_accessible_get_name(node, nullptr);
  if (name && *name) return name;
  Ref<AtspiText> text(atspi_accessible_get_text_iface(node));
  if (!text) return "";
  g_autofree gchar* content = atspi_text_get_text(text.get(), 0, -1, nullptr);
  return content ? content : "";
}

// True when the node or one of its children reads the text.
bool reads(AtspiAccessible* node, const std::string& text, int depth = 0) {
  if (nameOf(node) == text) return true;
  const int count = depth < 4 ? atspi_accessible_get_child_count(node, nullptr) : 0;
  for (int i = 0; i < count; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
    if (child && reads(child.get(), text, depth + 1)) return true;
  }
  return false;
}

// Walks a dialog: keeps the texts outside its buttons and the button that
// reads the label.
void walk(AtspiAccessible* node, const std::string& label, int depth, std::vector<std::string>& texts,
          Ref<AtspiAccessible>& button) {
  if (depth > 20) return;
  if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON) {
    if (!button && reads(node, label)) button.reset(static_cast<AtspiAccessible*>(g_object_ref(node)));
    return;
  }
  if (std::string name = nameOf(node); !name.empty()) texts.push_back(std::move(name));
  const int count = atspi_accessible_get_child_count(node, nullptr);
  for (int i = 0; i < count; ++i) {
    Ref<AtspiAccessible> child(atspi_accessible_get_child_at_index(node, i, nullptr));
    if (child) walk(child.get(), label, depth + 1, texts, button);
  }
}

struct DialogAnswer {
  bool pressed = false;
  std::vector<std::string> texts;  // the dialog's texts but the button's
};

// Offers each window of the process to `done` until it says it is done;
// false when it never is in time.
bool untilWindow(pid_t pid, std::chrono::milliseconds timeout, const std::function<bool(AtspiAccessible*)>& done) {
  atspi_init();
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
    const int apps = atspi_accessible_get_child_count(desktop.get(), nullptr);
    for (int a = 0; a < apps; ++a) {
      Ref<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), a, nullptr));
      if (!app || static_cast<pid_t>(atspi_accessible_get_process_id(app.get(), nullptr)) != pid) continue;
      // Ask the program each time: a new window is not in any cache yet.
      atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
      const int windows = atspi_accessible_get_child_count(app.get(), nullptr);
      for (int w = 0; w < windows; ++w) {
        Ref<AtspiAccessible> window(atspi_accessible_get_child_at_index(app.get(), w, nullptr));
        if (window && done(window.get())) return true;
      }
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// Waits for a dialog of the process and presses its button with the label.
DialogAnswer pressInDialog(pid_t pid, const std::string& label, std::chrono::milliseconds timeout) {
  DialogAnswer answer;
  untilWindow(pid, timeout, [&](AtspiAccessible* window) {
    const AtspiRole role = atspi_accessible_get_role(window, nullptr);
    if (role != ATSPI_ROLE_DIALOG && role != ATSPI_ROLE_ALERT) return false;
    std::vector<std::string> texts;
    Ref<AtspiAccessible> button;
    walk(window, label, 0, texts, button);
    Ref<AtspiAction> action(button ? atspi_accessible_get_action_iface(button.get()) : nullptr);
    if (!action || !atspi_action_do_action(action.get(), 0, nullptr)) return false;
    answer.pressed = true;
    answer.texts = std::move(texts);
    return true;
  });
  return answer;
}

// The texts of the first window of the process that reads `text`; empty
// when none does in time.
std::vector<std::string> windowTexts(pid_t pid, const std::string& text, std::chrono::milliseconds timeout) {
  std::vector<std::string> found;
  untilWindow(pid, timeout, [&](AtspiAccessible* window) {
    std::vector<std::string> texts;
    Ref<AtspiAccessible> noButton;
    walk(window, "", 0, texts, noButton);
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) return false;
    found = std::move(texts);
    return true;
  });
  return found;
}

// ---- the program ----

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += p + "\n";
  return out;
}

class Program {
 public:
  // Starts the program with the page and the driver script; settings, when
  // given, are the stored settings record (none: a first run).
  // display: the X display to show the window on ("" for the test display).
  // loopback: the options of the program that reaches outside services on
  // the tests' loopback server (tests/tavix_loopback.cpp); none: the program itself.
  Program(const testing::TempDir& dir, const std::string& driver, const std::optional<json>& settings = std::nullopt,
          const std::string& display = "", const std::vector<std::string>& loopback = {})
      : Program(dir, suiteName(), driver, settings, display, loopback) {}

  // The same on the standard preferences file (home/.config/Vendrel
  // Dideruvod/prefs.json), where a user's program keeps its window's frame.
  struct StandardPreferences {};
  Program(StandardPreferences, const testing::TempDir& dir, const std::string& driver)
      : Program(dir, "", driver, std::nullopt, "", {}) {}

  // The page's folder; the program is told it through TAVIX_WEB_ROOT, or
  // finds it on its own.
  struct Page {
    std::string folder;
    bool named = true;
  };
  // Starts `program` as it is, with its page where `page` says.
  Program(const testing::TempDir& dir, const std::string& program, const Page& page, const std::optional<json>& settings)
      : dir_(dir), suite_(suiteName()) {
    start(program, {}, page, settings);
  }

  // Puts the driver script beside the page in `web` and has the page load it.
  static void addDriver(const fs::path& web, const std::string& driver) {
    fs::create_directories(web / "e2e");
    for (const std::string& f : {std::string("page_helpers.js"), std::string("drive.js"), driver}) {
      fs::copy_file(fs::path(TAVIX_SOURCE_DIR) / "tests/e2e_web" / f, web / "e2e" / f, fs::copy_options::overwrite_existing);
    }
    const std::string appScript = R"(<script type="module" src="app.js"></script>)";
    std::string page;
    {
      std::ifstream in(web / "index.html");
      page.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto pos = page.find(appScript);
    if (pos == std::string::npos) throw std::runtime_error("index.html no longer loads app.js as expected");
    page.insert(pos + appScript.size(), "\n  <script type=\"module\" src=\"e2e/" + driver + "\"></script>");
    std::ofstream(web / "index.html") << page;
  }

  ~Program() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto end = Clock::now() + 5s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  pid_t pid() const { return pid_; }
  // False once the program has ended, waited for or not.
  bool running() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    const std::string stat(std::istreambuf_iterator<char>(in), {});
    const auto close = stat.rfind(") ");  // the state follows the command's name
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
  }
  const std::string& suite() const { return suite_; }
  std::string log() const { return dir_.read("home/.local/state/Vendrel Dideruvod.log"); }

  // Waits until the log holds the text; false on time-out, or at once when
  // the driver has given up.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 90s,
               std::chrono::milliseconds every = 10ms) const {
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      const std::string now = log();
      if (now.find(text) != std::string::npos) return true;
      if (driverFailed(now)) return false;
      std::this_thread::sleep_for(every);
    }
    return false;
  }

  // The driver has reached the checkpoint and waits there.
  bool reach(const std::string& name) const { return waitFor("page: e2e at " + name + "\n"); }

  // Lets the driver go on from the checkpoint, after a screenshot when asked.
  void pass(const std::string& name) const {
    shot(name);
    answer(name, "go");
  }

  // The driver's answer file, put in place whole: the page may look for it
  // at any moment and must never read it half written.
  void answer(const std::string& name, const std::string& text) const {
    const fs::path partial = fs::path(web_) / "e2e" / (".partial-go-" + name);
    std::ofstream(partial) << text;
    fs::rename(partial, fs::path(web_) / "e2e" / ("go-" + name));
  }

  // A screenshot of the display, when asked.
  void shot(const std::string& name) const {
    if (const char* shots = std::getenv("TAVIX_E2E_SHOTS")) {
      fs::create_directories(shots);
      std::this_thread::sleep_for(300ms);  // the window shows the page's last frame
      const std::string cmd = "import -window root '" + std::string(shots) + "/" + name + ".png'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
  }

  // Waits until the log holds the text, meanwhile doing what the driver asks
  // of the display's pointer and keyboard ("page: e2e act NAME {request}").
  bool serve(const std::string& text, std::chrono::milliseconds timeout = 180s) {
    static const std::regex request(R"(page: e2e act (act\d+) (\{.*\})\n)");
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      const std::string now = log();
      for (auto it = std::sregex_iterator(now.begin(), now.end(), request); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (done_.contains(name)) continue;
        done_.insert(name);
        answer(name, perform(json::parse((*it)[2].str(), nullptr, false)));
      }
      if (now.find(text) != std::string::npos) return true;
      if (driverFailed(now) || ended()) return false;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // True once the program has ended; how it ended is then told by ending().
  bool ended() {
    if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
    return pid_ <= 0 && status_ >= 0;
  }
  std::string ending() const {
    if (status_ < 0) return "the program runs\n";
    if (WIFSIGNALED(status_)) return "the program ended by signal " + std::to_string(WTERMSIG(status_)) + "\n";
    return "the program ended with exit status " + std::to_string(WEXITSTATUS(status_)) + "\n";
  }

  // Closes the window as the window manager's close (Alt+F4) does; true
  // when the program then ends within the time.
  bool closeByWindowManager(std::chrono::milliseconds timeout = 30s) {
    std::istringstream windows(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_)}));
    std::string window;
    if (!(windows >> window)) return false;
    xdotool({"windowactivate", "--sync", window});
    xdotool({"key", "--clearmodifiers", "alt+F4"});
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
      if (ended()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  std::string output() const { return dir_.read("program.out"); }

  // The texts the driver's "typeThenClick" requests type, by their round:
  // each text before its own click.
  void typeOnRequest(std::vector<std::vector<std::string>> texts) { typing_ = std::move(texts); }

  // Lets the driver go on from the checkpoint, with a screenshot of the
  // program's display saved as NAME.png when TAVIX_E2E_SHOTS names a folder.
  void passShowing(const std::string& name, const std::string& shot) const {
    if (const char* shots = std::getenv("TAVIX_E2E_SHOTS")) {
      fs::create_directories(shots);
      std::this_thread::sleep_for(300ms);
      const std::string on = display_.empty() ? "" : " -display " + display_;
      const std::string cmd = "import" + on + " -window root '" + std::string(shots) + "/" + shot + ".png'";
      EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    answer(name, "go");
  }

  // The tail of the log, for a failure message.
  std::string tail(std::size_t lines = 60) const {
    std::vector<std::string> all;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    if (all.size() > lines) all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(lines));
    return joined(all);
  }

  // The preferences file the next program started will use, under its HOME.
  static std::string nextPrefsFile() { return "home/.config/Vendrel Dideruvod/prefs-" + suiteName(runs_ + 1) + ".json"; }

  json settings() const {
    const json prefs = readJson(dir_ / ("home/.config/Vendrel Dideruvod/prefs-" + suite_ + ".json"));
    const json record = at(prefs, "settings.v1");
    return record.is_string() ? json::parse(record.get<std::string>(), nullptr, false) : json();
  }

 private:
  Program(const testing::TempDir& dir, std::string suite, const std::string& driver,
          const std::optional<json>& settings, const std::string& display, const std::vector<std::string>& loopback)
      : dir_(dir), suite_(std::move(suite)), display_(display) {
    fs::copy(fs::path(TAVIX_SOURCE_DIR) / "web", dir / "web", fs::copy_options::recursive);
    addDriver(dir / "web", driver);
    const std::string program = std::string(TAVIX_BUILD_DIR) + (loopback.empty() ? "/tavix" : "/tavix_loopback");
    start(program, loopback, {dir / "web", true}, settings);
  }

  // Starts the program in the test's private HOME.
  void start(const std::string& program, const std::vector<std::string>& args, const Page& page,
             const std::optional<json>& settings) {
    web_ = page.folder;
    testing::PrivateHome home{.home = dir_ / "home", .settings = settings, .suite = suite_,
                              .web = page.named ? page.folder : "", .out = dir_ / "program.out"};
    if (!display_.empty()) home.env.push_back("DISPLAY=" + display_);
    pid_ = testing::spawn(home.command(program, args));
  }


  // The preferences suite, and with it the Keychain service: new for every
  // run, so no earlier run's agreement or settings are seen.
  static std::string suiteName(int run = ++runs_) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return "page-e2e-" + std::to_string(getpid()) + "-" + (info ? info->name() : "test") + "-" + std::to_string(run);
  }
  static inline int runs_ = 0;  // a test may start the program more than once

  static bool driverFailed(const std::string& log) {
    static const std::regex line(R"(page: e2e [\w-]+ FAIL )");
    return log.find(" FAIL ") != std::string::npos && std::regex_search(log, line);
  }

  // Runs xdotool on the program's display; its output.
  std::string xdotool(const std::vector<std::string>& args) const {
    int out[2];
    if (pipe(out) != 0) return "";
    const pid_t child = fork();
    if (child == 0) {
      if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);
      dup2(out[1], 1);
      close(out[0]);
      std::vector<char*> argv{const_cast<char*>("xdotool")};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp("xdotool", argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "xdotool " << joined(args);
    return text;
  }

  // One request of the driver: the answer it gets.
  std::string perform(const json& r) const {
    const std::string what = at(r, "do").is_string() ? r["do"].get<std::string>() : "";
    const auto num = [&](const char* key) { return std::to_string(at(r, key).is_number() ? r[key].get<int>() : 0); };
    if (what == "point") {
      // The middle of the display, or of the program's window, reached by a
      // move, so the page sees one.
      int x = 0, y = 0, w = 0, h = 0;
      std::istringstream(xdotool({"getdisplaygeometry"})) >> w >> h;
      std::istringstream windows(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_)}));
      std::string window;
      if (at(r, "window") == true && windows >> window) {
        const std::string shell = xdotool({"getwindowgeometry", "--shell", window});
        std::smatch m;
        static const std::regex form(R"(X=(-?\d+)\nY=(-?\d+)\nWIDTH=(\d+)\nHEIGHT=(\d+))");
        if (std::regex_search(shell, m, form)) {
          x = std::stoi(m[1]), y = std::stoi(m[2]), w = std::stoi(m[3]), h = std::stoi(m[4]);
        }
      }
      const int cx = x + w / 2, cy = y + h / 2;
      xdotool({"mousemove", "--sync", std::to_string(cx - 7), std::to_string(cy - 7)});
      xdotool({"mousemove", "--sync", std::to_string(cx), std::to_string(cy)});
      return std::to_string(cx) + " " + std::to_string(cy);
    }
    if (what == "click") xdotool({"mousemove", "--sync", num("x"), num("y"), "click", "1"});
    if (what == "shiftClick") {
      xdotool({"mousemove", "--sync", num("x"), num("y"), "keydown", "shift", "click", "1", "keyup", "shift"});
    }
    if (what == "type") xdotool({"type", "--delay", "40", at(r, "text").get<std::string>()});
    if (what == "typeThenClick") {
      // For each of the round's texts and the points in "at", in turn: the
      // pointer rests on the point while the text is typed at 60 ms a key
      // (xdotool waits half its delay after a press, half after its
      // release); the click there comes 0.3 s after the last key.
      const auto round = at(r, "round").is_number_unsigned() ? r["round"].get<std::size_t>() : typing_.size();
      const json points = at(r, "at");
      if (round >= typing_.size() || !points.is_array() || points.size() != typing_[round].size()) {
        return "no such round";
      }
      for (std::size_t i = 0; i < points.size(); ++i) {
        const auto coordinate = [&](const char* key) {
          return std::to_string(at(points[i], key).is_number() ? points[i][key].get<int>() : 0);
        };
        xdotool({"mousemove", coordinate("x"), coordinate("y")});
        xdotool({"type", "--delay", "120", typing_[round][i]});
        std::this_thread::sleep_for(300ms);
        xdotool({"click", "1"});
      }
    }
    if (what == "key") {
      // One key, or several one after the other.
      std::vector<std::string> args{"key"};
      if (at(r, "keys").is_array()) {
        for (const auto& key : r["keys"]) args.push_back(key.get<std::string>());
      } else {
        args.push_back(at(r, "key").get<std::string>());
      }
      xdotool(args);
    }
    if (what == "resize") {
      // Asked of the window manager, as dragging the window's edge does.
      std::istringstream windows(xdotool({"search", "--onlyvisible", "--pid", std::to_string(pid_)}));
      std::string window;
      if (windows >> window) xdotool({"windowsize", window, num("w"), num("h")});
    }
    if (what == "wheel") {
      const int notches = at(r, "notches").is_number() ? r["notches"].get<int>() : 1;
      xdotool({"mousemove", "--sync", num("x"), num("y"), "click", "--repeat", std::to_string(std::abs(notches)),
               "--delay", "30", notches < 0 ? "4" : "5"});
    }
    return "done";
  }

  const testing::TempDir& dir_;
  std::string suite_;
  std::string display_;
  std::string web_;              // the page's folder
  std::set<std::string> done_;  // the driver's requests already done
  std::vector<std::vector<std::string>> typing_;
  pid_t pid_ = -1;
  int status_ = -1;  // how the program ended, once it has
};

// A data folder that setup has already prepared, holding the to-do file.
json preparedSettings(const testing::TempDir& dir, const json& todos) {
  dir.write("data/todos/todos.json", todos.dump(2));
  return {{"setupDone", true}, {"openFullScreen", false}, {"dataFolder", dir / "data"}};
}

#define SKIP_WITHOUT_SERVICES() \
  if (!servicesRunning()) GTEST_SKIP() << "needs the test services (tests/services.sh run -- ...)"

TEST(PageEndToEnd, FirstRunSetsUpTheDataFolderTheUserChose) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  Program app(dir, "driver_first_run.js");
  const std::string folder = dir / "home/Documents/Tavix";

  for (const char* step : {"agreement", "setup", "confirm"}) {
    ASSERT_TRUE(app.reach(step)) << step << "\n" << app.tail();
    EXPECT_FALSE(fs::exists(folder)) << "created before the user confirmed, at " << step;
    if (std::string(step) == "setup") {
      EXPECT_EQ(at(at(app.settings(), "eulaAccepted"), "version"), "1.0") << "accepting stores the record";
    }
    app.pass(step);
  }

  ASSERT_TRUE(app.reach("dashboard")) << app.tail();
  const json settings = app.settings();
  EXPECT_EQ(at(settings, "setupDone"), true) << settings;
  EXPECT_EQ(at(settings, "dataFolder"), folder) << settings;
  EXPECT_EQ(at(at(settings, "eulaAccepted"), "version"), "1.0")
      << "the setup's save lost the agreement record that accepting stored: " << settings;
  const json todos = readJson(folder + "/todos/todos.json");
  EXPECT_EQ(at(item(todos, "welcome-1"), "text"), "Say hello to your new dashboard") << todos;
  for (const char* seeded : {"checklist/kp-checklist.json", "suppliers/suppliers.json", "panels/How to add a panel.txt",
                             "How to fill your panels.txt", "TAVIX-README.md"}) {
    EXPECT_TRUE(fs::exists(folder + "/" + seeded)) << seeded;
  }
  EXPECT_NE(app.log().find("data: created " + folder + " (confirmed by the user)"), std::string::npos) << app.tail();
  app.pass("dashboard");

  ASSERT_TRUE(app.reach("settings")) << app.tail();
  app.pass("settings");
  ASSERT_TRUE(app.reach("matrix")) << app.tail();
  const json after = app.settings();
  EXPECT_EQ(at(at(at(after, "panelOpts"), "todos"), "layout"), "matrix") << after;
  EXPECT_EQ(at(after, "setupDone"), true) << after;
  app.pass("matrix");
  EXPECT_TRUE(app.waitFor("page: e2e first-run done")) << app.tail();
}

// A folder whose parent takes no new folder: the step stays open and says why.
TEST(PageEndToEnd, FirstRunKeepsTheFolderStepOpenWhenTheFolderCannotBeMade) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  Program app(dir, "driver_first_run_refused.js");

  ASSERT_TRUE(app.reach("refused")) << app.tail();
  EXPECT_NE(at(app.settings(), "setupDone"), true) << app.settings();
  EXPECT_FALSE(fs::exists("/proc/tavix-data"));
  if (::geteuid() == 0) {  // root may write in /proc as far as permissions go: the folder is tried
    EXPECT_NE(app.log().find("page: e2e said Couldn't create /proc/tavix-data: /proc doesn't take new folders. "
                             "Choose another place."),
              std::string::npos)
        << app.tail();
    EXPECT_NE(app.log().find("data: couldn't create /proc/tavix-data: "), std::string::npos) << app.tail();
  }
  app.pass("refused");

  ASSERT_TRUE(app.reach("dashboard")) << app.tail();
  EXPECT_EQ(at(app.settings(), "setupDone"), true);
  EXPECT_EQ(at(app.settings(), "dataFolder"), dir / "home/Documents/Tavix");
  app.pass("dashboard");
  EXPECT_TRUE(app.waitFor("page: e2e first-run-refused done")) << app.tail();
}

// Failures said as they happen: a business with nothing to fetch, a calendar
// link that can't be reached, a settings file that can't be written, and a
// data folder gone.
TEST(PageEndToEnd, WhatFailsSaysSo) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  json settings = preparedSettings(dir, json{{"items", json::array()}});
  settings["name"] = "Grace";
  settings["panelOpts"] = {{"shopify", {{"businesses", json::array({{{"id", "bare"}, {"name", "Bare Co"}}})}}}};
  Program app(dir, "driver_failures.js", settings);
  const auto toasted = [&](const std::string& text) { return app.log().find("page: e2e toast " + text + "\n"); };

  ASSERT_TRUE(app.reach("no-sources")) << app.tail();
  app.pass("no-sources");
  ASSERT_TRUE(app.reach("calendar")) << app.tail();
  EXPECT_NE(toasted("Couldn't reach 127.0.0.1 to add that calendar. Check the link and your connection."),
            std::string::npos)
      << app.tail();
  app.pass("calendar");

  ASSERT_TRUE(app.reach("before-save")) << app.tail();
  const fs::path prefs = dir / ("home/.config/Vendrel Dideruvod/prefs-" + app.suite() + ".json");
  fs::remove(prefs);
  fs::create_directories(prefs / "in-the-way");
  app.pass("before-save");
  ASSERT_TRUE(app.reach("not-kept")) << app.tail();
  EXPECT_NE(app.log().find("prefs: could not save " + prefs.string()), std::string::npos) << app.tail();
  fs::remove_all(prefs);
  fs::rename(dir / "data", dir / "data-moved");
  app.pass("not-kept");

  ASSERT_TRUE(app.reach("reload")) << app.tail();
  EXPECT_NE(toasted("Nothing was read: the data folder " + (dir / "data") + " is missing."), std::string::npos)
      << app.tail();
  app.pass("reload");
  EXPECT_TRUE(app.waitFor("page: e2e failures done")) << app.tail();
}

TEST(PageEndToEnd, ToDoControlsChangeTheFileInPlace) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  const json seeded = {
      {"items",
       {{{"id", "a1"}, {"text", "Send the March invoices"}, {"status", "open"}, {"owner", "Sam"}, {"mine", "kept"}},
        {{"id", "a2"}, {"text", "File the VAT return"}, {"status", "open"}, {"mine", "kept"}},
        {{"id", "a3"}, {"text", "Write the spring copy"}, {"status", "open"}, {"venture", "Marketing"},
         {"owner", "Ana"}},
        {{"id", "a4"}, {"text", "Book the pallet collection"}, {"status", "Waiting"}},
        {{"id", "a5"}, {"text", "Approve the packaging proofs"}, {"status", "open"}}}},
      {"assistant", "the assistant's own member"}};
  Program app(dir, "driver_todos.js", preparedSettings(dir, seeded));
  const auto file = [&] { return readJson(dir / "data/todos/todos.json"); };

  ASSERT_TRUE(app.reach("added")) << app.tail();
  {
    const json doc = file();
    ASSERT_EQ(at(doc, "items").size(), 6u) << doc;
    const json added = doc["items"][5];
    EXPECT_TRUE(std::regex_match(at(added, "id").get<std::string>(), std::regex(R"(vdb-\d+-[1-9]\d{3})"))) << added;
    EXPECT_EQ(at(added, "text"), "Order more boxes");
    EXPECT_EQ(at(added, "status"), "open");
    EXPECT_EQ(at(added, "source"), "dideruvod");
    EXPECT_EQ(at(added, "venture"), "Ops");
    EXPECT_EQ(at(added, "urgent"), true);
    EXPECT_TRUE(isRecentStamp(at(added, "createdAt"))) << added;
    EXPECT_EQ(at(added, "urgentAt"), at(added, "createdAt"));
    for (const char* absent : {"notes", "owner", "box"}) EXPECT_FALSE(added.contains(absent)) << absent << added;
    EXPECT_TRUE(isIsoTime(at(doc, "updated"))) << doc;
    EXPECT_EQ(at(doc, "assistant"), "the assistant's own member");
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(doc["items"][i], seeded["items"][i]) << i;
  }
  app.pass("added");

  ASSERT_TRUE(app.reach("ticked")) << app.tail();
  {
    const json doc = file();
    const json done = item(doc, "a2");
    EXPECT_EQ(at(done, "status"), "done") << done;
    EXPECT_EQ(at(done, "prevStatus"), "open") << done;
    EXPECT_EQ(at(done, "urgent"), false) << done;
    EXPECT_TRUE(isRecentStamp(at(done, "doneAt"))) << done;
    EXPECT_EQ(at(done, "mine"), "kept");
    const json urgent = item(doc, "a5");
    EXPECT_EQ(at(urgent, "urgent"), true) << urgent;
    EXPECT_TRUE(isRecentStamp(at(urgent, "urgentAt"))) << urgent;
    EXPECT_EQ(at(urgent, "status"), "open") << urgent;
  }
  app.pass("ticked");

  ASSERT_TRUE(app.reach("edited")) << app.tail();
  {
    const json doc = file();
    const json edited = item(doc, "a3");
    EXPECT_EQ(at(edited, "text"), "Write the summer copy") << edited;
    EXPECT_EQ(at(edited, "notes"), "Two pages") << edited;
    EXPECT_FALSE(edited.contains("owner")) << "an emptied owner is removed: " << edited;
    EXPECT_EQ(at(edited, "venture"), "Marketing") << edited;
    EXPECT_EQ(at(edited, "status"), "open") << edited;
    EXPECT_TRUE(isRecentStamp(at(edited, "editedAt"))) << edited;
    EXPECT_EQ(at(doc, "updatedBy"), "user") << doc;
  }
  app.pass("edited");

  // The dragged list holds the open items only: the done one keeps its place.
  ASSERT_TRUE(app.reach("dragged")) << app.tail();
  const std::string added = ids(file())[5];
  EXPECT_EQ(ids(file()), (std::vector<std::string>{"a4", "a2", "a1", "a3", "a5", added}));
  app.pass("dragged");

  ASSERT_TRUE(app.reach("swapped")) << app.tail();
  {
    const json doc = file();
    EXPECT_EQ(ids(doc), (std::vector<std::string>{"a4", "a2", "a1", "a5", "a3", added}));
    EXPECT_EQ(at(item(doc, "a4"), "status"), "Waiting") << "moving changes no member";
  }
  app.pass("swapped");
  EXPECT_TRUE(app.waitFor("page: e2e todos done")) << app.tail();
}

TEST(PageEndToEnd, BoardIsCreatedDeletedAndRestored) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  Program app(dir, "driver_boards.js", preparedSettings(dir, {{"items", json::array()}}));
  const std::string data = dir / "data";

  ASSERT_TRUE(app.reach("created")) << app.tail();
  {
    const json def = readJson(data + "/panels/launch-plan.json");
    EXPECT_EQ(def, (json{{"id", "launch-plan"},
                         {"title", "Launch plan"},
                         {"type", "projects"},
                         {"data", "launch-plan"},
                         {"description", "Project board — same layout as Projects, separate file"}}));
    const json board = readJson(data + "/launch-plan/launch-plan.json");
    const json project = {
        {"id", "proj-launch-plan"}, {"title", "Launch plan"}, {"pinned", true}, {"categories", json::array()}};
    EXPECT_EQ(at(board, "projects"), json::array({project}));
    EXPECT_EQ(at(board, "updatedBy"), "user");
    EXPECT_TRUE(isIsoTime(at(board, "updated"))) << board;
    EXPECT_EQ(at(at(app.settings(), "panels"), "launch-plan"), true) << app.settings();
  }
  app.pass("created");

  // The driver asks to delete the board; the program asks the user first.
  const DialogAnswer answer = pressInDialog(app.pid(), "Delete", 20s);
  ASSERT_TRUE(answer.pressed) << "no confirmation with a Delete button\n" << app.tail();
  const std::string asked = joined(answer.texts);
  EXPECT_NE(asked.find("Delete the “Launch plan” panel?"), std::string::npos) << asked;

  ASSERT_TRUE(app.reach("deleted")) << app.tail();
  {
    const json slot = readJson(data + "/.deleted-panel/slot.json");
    EXPECT_EQ(at(slot, "id"), "launch-plan") << slot;
    EXPECT_EQ(at(slot, "title"), "Launch plan") << slot;
    EXPECT_EQ(at(slot, "data"), "launch-plan") << slot;
    EXPECT_EQ(at(slot, "hasData"), true) << slot;
    EXPECT_TRUE(isIsoTime(at(slot, "deletedAt"))) << slot;
    EXPECT_TRUE(fs::exists(data + "/.deleted-panel/panels/launch-plan.json"));
    EXPECT_TRUE(fs::exists(data + "/.deleted-panel/launch-plan/launch-plan.json"));
    EXPECT_FALSE(fs::exists(data + "/panels/launch-plan.json"));
    EXPECT_FALSE(fs::exists(data + "/launch-plan"));
    const json settings = app.settings();
    EXPECT_FALSE(at(settings, "panels").contains("launch-plan")) << settings;
    EXPECT_TRUE(at(settings, "panelOpts").is_object() && at(settings, "layout").is_object()) << settings;
  }
  app.pass("deleted");

  ASSERT_TRUE(app.reach("restored")) << app.tail();
  EXPECT_TRUE(fs::exists(data + "/panels/launch-plan.json"));
  EXPECT_EQ(at(readJson(data + "/launch-plan/launch-plan.json"), "updatedBy"), "user");
  EXPECT_FALSE(fs::exists(data + "/.deleted-panel"));
  EXPECT_EQ(at(at(app.settings(), "panels"), "launch-plan"), true) << app.settings();
  app.pass("restored");
  EXPECT_TRUE(app.waitFor("page: e2e boards done")) << app.tail();
}

TEST(PageEndToEnd, SignatureUpdateCheckAndReportWithAScreenshot) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  Program app(dir, "driver_integrations.js", preparedSettings(dir, {{"items", json::array()}}));
  const std::string data = dir / "data";

  ASSERT_TRUE(app.reach("signed")) << app.tail();
  EXPECT_EQ(dir.read("data/signature-source.txt"), "upload:logo.png");
  EXPECT_EQ(dir.read("data/signature.png").substr(1, 3), "PNG");
  EXPECT_NE(app.log().find("signature: drop uploaded upright → " + data + "/signature.png"), std::string::npos);
  app.pass("signed");

  // The program runs from the build folder, outside ~/Applications, and the
  // test build has no release key: the check says at once that this build
  // doesn't update itself, with no question about moving it first.
  ASSERT_TRUE(app.waitFor("updates: preflight: ")) << app.tail();
  ASSERT_TRUE(app.reach("asked")) << app.tail();
  {
    const std::string log = app.log();
    EXPECT_NE(log.find("updates: preflight: path=" TAVIX_BUILD_DIR " "), std::string::npos) << app.tail();
    EXPECT_NE(log.find(" inApplications=false "), std::string::npos) << app.tail();
    EXPECT_NE(log.find("page: e2e update answer: This build of Tavix has no release key, so it doesn't update "
                       "itself."),
              std::string::npos)
        << app.tail();
    EXPECT_EQ(log.find("updates: step cancelled by user at preflight"), std::string::npos) << app.tail();
  }
  EXPECT_FALSE(pressInDialog(app.pid(), "Cancel", 1s).pressed) << "a question about where the program runs";
  app.pass("asked");

  ASSERT_TRUE(app.reach("reported")) << app.tail();
  const json queue = readJson(dir / "home/.local/share/Vendrel Dideruvod/feedback-queue.json");
  ASSERT_EQ(queue.size(), 1u) << queue;
  EXPECT_EQ(at(queue[0], "text"), "The orb froze.");
  EXPECT_EQ(at(queue[0], "kind"), "bug");
  const std::string shot = at(queue[0], "screenshot").get<std::string>();
  EXPECT_EQ(shot.rfind("data:image/jpeg;base64,", 0), 0u) << shot.substr(0, 40);
  EXPECT_GT(shot.size(), 1000u);
  EXPECT_LE(shot.size(), 350000u);
  if (const char* shots = std::getenv("TAVIX_E2E_SHOTS")) {  // the picture the report carries, to look at
    const auto jpeg = Base64::decode(shot.substr(shot.find(',') + 1));
    ASSERT_TRUE(jpeg);
    std::ofstream(std::string(shots) + "/report-screenshot.jpg", std::ios::binary) << *jpeg;
  }
  app.pass("reported");
}

TEST(PageEndToEnd, OutsideWritesShowOnThePage) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  const auto todos = [](const char* text) {
    return json{{"items", {{{"id", "x1"}, {"text", text}, {"status", "open"}}}}}.dump();
  };
  Program app(dir, "driver_outside_write.js", preparedSettings(dir, json::parse(todos("Send the March invoices"))));
  const std::string file = dir / "data/todos/todos.json";

  // An atomic save (a new file renamed over the old one), then a rewrite in place.
  const std::pair<const char*, bool> writes[] = {{"Written by renaming", true}, {"Written in place", false}};
  for (const auto& [text, atomic] : writes) {
    ASSERT_TRUE(app.waitFor(std::string("page: e2e watching for ") + text + "\n")) << app.tail();
    const long long before = msSince1970();
    if (atomic) {
      dir.write("data/todos/.todos.json.tmp", todos(text));
      fs::rename(dir / "data/todos/.todos.json.tmp", file);
    } else {
      std::ofstream(file, std::ios::trunc) << todos(text);
    }
    const std::string seen = std::string("page: e2e seen ") + text + " at ";
    ASSERT_TRUE(app.waitFor(seen)) << app.tail();
    const std::string log = app.log();
    const long long ms = std::stoll(log.substr(log.find(seen) + seen.size())) - before;
    std::cout << text << ": on the page after " << ms << " ms\n";
    EXPECT_LT(ms, 10000) << text << ": on the page after " << ms << " ms";
  }
  EXPECT_TRUE(app.waitFor("page: e2e outside done")) << app.tail();
}

// ---- what the display shows ----

// An X display of the test's own, so that no other test's window covers
// what a screenshot looks at. Without a window manager windows sit at 0,0;
// with one (openbox) they can go full screen and be resized through it.
class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& size = "1280x800", bool windowManager = false) {
    const std::string screen = size + "x24";
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
    if (windowManager && !name_.empty()) startWindowManager();
  }
  ~PrivateDisplay() {
    for (pid_t pid : {wm_, pid_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  // Starts openbox and waits until it has taken the display over.
  void startWindowManager() {
    const std::string ready = fs::temp_directory_path() / ("tavix-wm-" + std::to_string(getpid()) + name_.substr(1));
    fs::remove(ready);
    wm_ = fork();
    if (wm_ == 0) {
      setenv("DISPLAY", name_.c_str(), 1);
      const std::string startup = "touch " + ready;
      execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), nullptr);
      _exit(127);
    }
    const auto end = Clock::now() + 60s;
    while (!fs::exists(ready) && Clock::now() < end) std::this_thread::sleep_for(20ms);
    fs::remove(ready);
  }

  pid_t pid_ = -1;
  pid_t wm_ = -1;
  std::string name_;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A screenshot of a whole display.
class Screenshot {
 public:
  Screenshot(const testing::TempDir& dir, const std::string& display) {
    const std::string file = dir / "screen.ppm";
    const std::string cmd = "import -display " + display + " -window root -depth 8 'ppm:" + file + "'";
    if (std::system(cmd.c_str()) != 0) return;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> width_ >> height_ >> max;
    in.get();
    if (magic != "P6" || max != 255) return;
    pixels_.resize(static_cast<std::size_t>(width_) * height_ * 3);
    in.read(pixels_.data(), static_cast<std::streamsize>(pixels_.size()));
  }
  bool ok() const { return !pixels_.empty(); }
  Rgb at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
    const std::size_t i = (static_cast<std::size_t>(y) * width_ + x) * 3;
    const auto u = [&](std::size_t k) { return static_cast<unsigned char>(pixels_[i + k]); };
    return {u(0), u(1), u(2)};
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<char> pixels_;
};

// The orb's blue, not the page's near-black.
bool isOrbBlue(const Rgb& c) { return c.b > 110 && c.b > c.r + 40; }

// Takes screenshots until the pixels satisfy the check (the window may
// still be drawing), or for a few seconds; returns the last one's pixels.
std::vector<Rgb> settledPixels(const testing::TempDir& dir, const std::string& display,
                               const std::vector<std::pair<int, int>>& points,
                               const std::function<bool(const std::vector<Rgb>&)>& done) {
  std::vector<Rgb> seen;
  const auto end = Clock::now() + 5s;
  do {
    Screenshot shot(dir, display);
    seen.clear();
    for (const auto& [x, y] : points) seen.push_back(shot.at(x, y));
    if (shot.ok() && done(seen)) break;
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < end);
  return seen;
}

TEST(PageEndToEnd, WindowDrawsTheOrbAtItsPlaceAndHidesItUnderASheet) {
  SKIP_WITHOUT_SERVICES();
  PrivateDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  testing::TempDir dir;
  Program app(dir, "driver_orb.js", preparedSettings(dir, json{{"items", json::array()}}), display.name());
  ASSERT_TRUE(app.serve("page: e2e orb box ")) << app.tail();
  const std::string log = app.log();
  int x = 0, y = 0, w = 0, h = 0;
  char byHost[8] = {};
  ASSERT_EQ(std::sscanf(log.c_str() + log.find("page: e2e orb box "), "page: e2e orb box %d %d %d %d by host %7s", &x,
                        &y, &w, &h, byHost),
            5);
  // The test display has no GPU, so the window draws the orb itself.
  ASSERT_STREQ(byHost, "true");
  const std::pair<int, int> centre{x + w / 2, y + h / 2}, beside{x - 60, y + h / 2};

  ASSERT_TRUE(app.reach("orb-shown")) << app.tail();
  // The page leaves its canvas empty; the blue there is the window's orb.
  auto px = settledPixels(dir, display.name(), {centre, beside}, [](const auto& p) { return isOrbBlue(p[0]); });
  EXPECT_TRUE(isOrbBlue(px[0])) << px[0].r << "," << px[0].g << "," << px[0].b;
  EXPECT_LT(px[1].b, 90) << "the orb spills out of its place";
  app.pass("orb-shown");

  ASSERT_TRUE(app.reach("orb-covered")) << app.tail();
  px = settledPixels(dir, display.name(), {centre}, [](const auto& p) { return !isOrbBlue(p[0]); });
  EXPECT_FALSE(isOrbBlue(px[0])) << "the orb shows over the settings sheet: " << px[0].r << "," << px[0].g << ","
                                 << px[0].b;
  app.pass("orb-covered");
  EXPECT_TRUE(app.waitFor("page: e2e orb done")) << app.tail();
}

// ---- hostile input in the real window ----

// The processes started under pid, found through /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::map<pid_t, pid_t> parentOf;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    parentOf[std::stoi(name)] = parent;
  }
  std::vector<pid_t> out;
  for (const auto& [pid, parent] : parentOf) {
    for (pid_t up = parent; up > 1; up = parentOf.contains(up) ? parentOf[up] : 0) {
      if (up == root) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

std::string commandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A to-do file nested 100,000 levels deep is there from the start, and the
// page's web process is killed as the out-of-memory killer would: the program
// stays up, shows the file's status and the other panels, and the page comes
// back on its own.
TEST(PageEndToEnd, DeepDataFileAndAKilledWebProcessLeaveTheDashboardUp) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  json settings = preparedSettings(dir, json::object());
  dir.write("data/todos/todos.json", std::string(100000, '[') + std::string(100000, ']'));
  dir.write("data/projects/projects.json",
            json{{"projects", {{{"id", "p1"}, {"name", "Harbour launch"}, {"tasks", json::array()}}}}}.dump());
  Program app(dir, "driver_hostile.js", settings);

  ASSERT_TRUE(app.waitFor("page: e2e loaded at ")) << app.tail();
  // The page reports its panels one message each; the log has them all once
  // the projects panel's is there.
  ASSERT_TRUE(app.waitFor("page: e2e panel todos: ")) << app.tail();
  ASSERT_TRUE(app.waitFor("page: e2e panel projects: ")) << app.tail();
  {
    const std::string log = app.log();
    EXPECT_NE(log.find("data: todos: could not read todos.json: nested deeper than 256 levels"), std::string::npos)
        << app.tail();
    EXPECT_NE(log.find("page: e2e panel todos: "), std::string::npos) << app.tail();
    const auto todos = log.find("page: e2e panel todos: ");
    EXPECT_NE(log.substr(todos, log.find('\n', todos) - todos).find("nested deeper than 256 levels"), std::string::npos)
        << app.tail();
    EXPECT_NE(log.find("Harbour launch"), std::string::npos) << "the other panels still draw\n" << app.tail();
    // Commands deeper than the limit are dropped, whether or not the page could post them.
    EXPECT_EQ(log.find("page: deep "), std::string::npos) << app.tail();
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(" deep") != std::string::npos && line.find("command") != std::string::npos) std::cout << line << "\n";
    }
  }
  // The 10 MB text is refused with a toast; it may come after the panels report.
  EXPECT_TRUE(app.waitFor("page: e2e toast That text is too long to save.")) << app.tail();
  ASSERT_TRUE(app.reach("hostile-deep-file")) << app.tail();
  app.pass("hostile-deep-file");

  std::vector<pid_t> web;
  for (pid_t pid : descendants(app.pid())) {
    if (commandName(pid).starts_with("WebKitWebProces")) web.push_back(pid);
  }
  ASSERT_FALSE(web.empty()) << "no web process under the program";
  const auto killedAt = Clock::now();
  for (pid_t pid : web) kill(pid, SIGKILL);
  ASSERT_TRUE(app.waitFor("web: the page's process crashed; loading the page again in ")) << app.tail();
  const auto back = Clock::now() + 90s;
  while (occurrences(app.log(), "page: e2e loaded at ") < 2 && Clock::now() < back) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(occurrences(app.log(), "page: e2e loaded at "), 2u) << app.tail();
  std::cout << "page back after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killedAt).count() << " ms\n";

  // A to-do file of 90,000 items: the list draws its first rows and counts the rest.
  json items = json::array();
  for (int i = 0; i < 90000; ++i) items.push_back({{"id", "t" + std::to_string(i)}, {"text", "Item " + std::to_string(i)}});
  const long long before = msSince1970();
  dir.write("data/todos/.todos.json.tmp", json{{"items", items}}.dump());
  fs::rename(dir / "data/todos/.todos.json.tmp", dir / "data/todos/todos.json");
  const std::string drawn = "page: e2e long list drawn at ";
  ASSERT_TRUE(app.waitFor(drawn)) << app.tail();
  const std::string log = app.log();
  EXPECT_NE(log.find(": and 89800 more\n", log.find(drawn)), std::string::npos) << app.tail();
  ASSERT_TRUE(app.reach("hostile-long-list")) << app.tail();
  app.pass("hostile-long-list");
  std::cout << "90,000 to-dos on the page after " << std::stoll(log.substr(log.find(drawn) + drawn.size())) - before
            << " ms\n";
  EXPECT_EQ(kill(app.pid(), 0), 0) << "the program is still running";
}

// A FIFO where the preferences file belongs must not hang the launch: it is
// moved aside, the log says so, and the program starts on the defaults.
TEST(PageEndToEnd, AFifoInPlaceOfThePreferencesDoesNotHangTheLaunch) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  const std::string prefs = dir / Program::nextPrefsFile();
  fs::create_directories(fs::path(prefs).parent_path());
  ASSERT_EQ(mkfifo(prefs.c_str(), 0600), 0);
  Program app(dir, "driver_hostile.js");
  ASSERT_TRUE(app.waitFor("could not be read (not a regular file); kept as " + prefs + ".damaged-"))
      << app.tail();
  EXPECT_TRUE(app.waitFor("page: e2e ")) << "the page came up and speaks to the host\n" << app.tail();
  EXPECT_FALSE(fs::exists(prefs) && fs::is_fifo(prefs)) << "the FIFO was moved aside";
  EXPECT_EQ(kill(app.pid(), 0), 0) << "the program is still running";
}

// A stored window frame of another shape (a hand edit, another version's
// file) is left unused and said in the log; the program starts as without it.
TEST(PageEndToEnd, AWindowFrameOfAnotherShapeDoesNotStopTheLaunch) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  dir.write("home/.config/Vendrel Dideruvod/prefs.json",
            R"({"windowFrame.VendrelDideruvodMain": {"width": "wide", "height": 600}})");
  Program app(Program::StandardPreferences{}, dir, "driver_hostile.js");
  EXPECT_TRUE(app.waitFor("page: e2e ")) << "the page came up and speaks to the host\n"
                                         << app.tail() << app.output();
  EXPECT_NE(app.log().find("prefs: windowFrame.VendrelDideruvodMain holds an object, not a window frame; using the "
                           "default"),
            std::string::npos)
      << app.tail();
  EXPECT_TRUE(app.running()) << app.output();
}

// `cmake --install` under a prefix of the test's, as the README has it; the
// program the installed desktop entry starts shows its installed page.
TEST(PageEndToEnd, AProgramInstalledUnderAPrefixShowsItsPage) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  const std::string prefix = dir / "prefix";
  const std::string install = "'" + std::string(TAVIX_CMAKE_COMMAND) + "' --install '" + TAVIX_BUILD_DIR +
                              "' --prefix '" + prefix + "' > '" + (dir / "install.out") + "' 2>&1";
  ASSERT_EQ(std::system(install.c_str()), 0) << dir.read("install.out");
  const std::string entry = dir.read("prefix/share/applications/" + std::string(Config::bundleID) + ".desktop");
  std::smatch exec;
  ASSERT_TRUE(std::regex_search(entry, exec, std::regex("\nExec=\"([^\"]+)\"\n"))) << entry;
  ASSERT_EQ(exec[1].str(), prefix + "/bin/tavix");
  Program::addDriver(prefix + "/share/tavix/web", "driver_installed.js");

  Program app(dir, exec[1].str(), Program::Page{prefix + "/share/tavix/web", false},
              preparedSettings(dir, json::parse(R"({"items":[{"id":"t1","text":"Try the installed build"}]})")));
  ASSERT_TRUE(app.reach("installed")) << app.tail();
  app.pass("installed");
  EXPECT_TRUE(app.waitFor("page: e2e installed done\n")) << app.tail();
  EXPECT_EQ(app.log().find("web: "), std::string::npos) << app.tail();
}

// A program that finds no page it may show says so in its window and in the
// log, and keeps running: a folder without its index.html, or one whose
// index.html is a link that leads out of it (never served).
TEST(PageEndToEnd, WithoutItsPageTheWindowAndTheLogSaySo) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  dir.write("no-page/readme.txt", "a web folder without its index.html");
  dir.write("elsewhere/index.html", "<!doctype html><title>not the page</title>");
  dir.write("linked-out/readme.txt", "a web folder whose index.html leads out of it");
  fs::create_symlink(dir / "elsewhere/index.html", dir / "linked-out/index.html");
  const struct {
    std::string folder;
    std::string logged;
    std::string said;
  } cases[] = {
      {dir / "no-page", "no index.html in " + (dir / "no-page"), "Its index.html is not in this folder:\n"},
      {dir / "linked-out", "the index.html in " + (dir / "linked-out") + " leads out of its folder",
       "Its index.html in this folder is a link that leads out of it, so it isn't shown:\n"},
  };
  for (const auto& c : cases) {
    Program app(dir, std::string(TAVIX_BUILD_DIR) + "/tavix", Program::Page{c.folder},
                preparedSettings(dir, {{"items", json::array()}}));
    EXPECT_TRUE(app.waitFor("  web: no page to show: " + c.logged + "\n")) << app.tail();
    const auto texts = windowTexts(app.pid(), "Tavix can't find its page", 60s);
    ASSERT_FALSE(texts.empty()) << "the window never said it: " << c.folder;
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.find(c.said + "\n" + c.folder + "\n") != std::string::npos;
    })) << joined(texts);
    app.shot(fs::path(c.folder).filename().string());
    EXPECT_EQ(kill(app.pid(), 0), 0) << "the program is still running";
  }
}

// The options of the loopback program that send the services' host names to `services`.
std::vector<std::string> loopbackOptions(const testing::HttpsServer& services) {
  std::vector<std::string> options = {"--test-ca", services.caFile()};
  for (const auto& c : services.connectTo()) options.insert(options.end(), {"--test-connect-to", c});
  return options;
}

TEST(PageEndToEnd, SalesKeysEnteredAndTestedFillTheSalesAndAdsPanels) {
  SKIP_WITHOUT_SERVICES();
  testing::HttpsServer services(testing::sales_routes::hosts);
  services.setHandler(testing::sales_routes::route);
  testing::TempDir dir;
  json settings = preparedSettings(dir, json{{"items", json::array()}});
  settings["panels"] = {{"shopify", true}, {"meta", true}, {"calendar", false}, {"projects", false},
                        {"email", false}, {"checklist", false}, {"suppliers", false}};
  settings["panelOpts"] = {{"shopify", {{"src_shopify_domain", "teaco"}, {"src_website_on", true},
                                        {"src_website_url", "shop.example"}}},
                           {"meta", {{"adAccount", "act_77"}}}};
  Program app(dir, "driver_sales.js", settings, "", loopbackOptions(services));

  ASSERT_TRUE(app.reach("keys")) << app.tail();
  EXPECT_EQ(app.settings()["panelOpts"]["meta"]["adAccount"], "act_77") << "keys never enter the settings record";
  EXPECT_EQ(app.settings().dump().find("meta-good"), std::string::npos);
  app.pass("keys");
  ASSERT_TRUE(app.reach("filled")) << app.tail();
  const std::string cache = dir.read("home/.local/share/Vendrel Dideruvod/website-sales-" + app.suite() + ".json");
  EXPECT_NE(cache.find(R"("source":"website")"), std::string::npos) << cache;
  for (const char* line : {"sales: key saved for shopify", "sales: key saved for website", "sales: key saved for meta"}) {
    EXPECT_NE(app.log().find(line), std::string::npos) << line;
  }
  EXPECT_EQ(app.log().find("shpat_good"), std::string::npos) << "a key reached the log";
  app.pass("filled");
  ASSERT_TRUE(app.reach("website")) << app.tail();
  app.pass("website");
  EXPECT_TRUE(app.waitFor("page: e2e sales done")) << app.tail();
  for (const auto& r : services.requests()) EXPECT_NE(r.host, "evil.example");
}

// The voice service's messages as the agent speaks them.
std::string agentSays(const std::string& type, const std::string& event, const std::string& field,
                      const std::string& text) {
  return json{{"type", type}, {event, {{field, text}}}}.dump();
}

TEST(PageEndToEnd, ACallShowsTheConversationTakesATypedTurnAndShowsItsLoss) {
  static constexpr const char* kLongReply =
      "Polar says sales are up twelve percent on last week, led by the spring tea sampler; three orders are waiting "
      "to ship, and one customer asked for a refund on a dented tin.";
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  testing::HttpsServer services({"api.elevenlabs.io", "hook.test"});
  services.setHandler([&dir](const testing::HttpsServer::Request& r) {
    testing::HttpsServer::Reply reply;
    if (r.path.find("get_signed_url") != std::string::npos) {
      reply.body = R"({"signed_url":"wss://api.elevenlabs.io/v1/convai/conversation?token=e2e"})";
    } else if (r.host == "hook.test") {
      const json body = json::parse(r.body, nullptr, false);
      if (at(body, "text") == "Break it") {
        reply.status = 500;
      } else if (at(body, "turnId").is_string()) {
        dir.write("data/brief/voice-reply.json",
                  json{{"turnId", body["turnId"]}, {"reply", kLongReply}}.dump());
      }
    } else if (r.path.find("text-to-speech") != std::string::npos) {
      reply.body = testing::mp3Tone(0.6, 300, 0.4f);
      reply.contentType = "audio/mpeg";
    } else {
      reply.status = 404;
    }
    return reply;
  });
  using Step = testing::HttpsServer::Step;
  std::vector<Step> script = {Step::awaitFrames(3),
                              Step::text(agentSays("user_transcript", "user_transcription_event", "user_transcript",
                                                   "What's on today?")),
                              Step::text(agentSays("agent_response", "agent_response_event", "agent_response",
                                                   "Two meetings and a call with Ann."))};
  for (int i = 0; i < 6; ++i) script.push_back(Step::text(testing::agentAudioMessage(testing::pcmTone(0.25, 0.37, 220))));
  script.push_back(Step::awaitCue(1));  // the page has shown its turns and holds a half-typed one
  script.push_back(Step::close(4000, "agent crashed"));
  services.addWebSocketRoute("/v1/convai/conversation", std::move(script));

  json settings = preparedSettings(dir, json{{"items", json::array()}});
  settings["elevenLabsEnabled"] = true;
  settings["botWebhook"] = "https://hook.test/turn";
  Program app(dir, "driver_call.js", settings, "", loopbackOptions(services));

  ASSERT_TRUE(app.serve("page: e2e at conversation\n")) << app.tail();
  EXPECT_NE(app.log().find("voice: ConvAI 16kHz PCM mic streaming active"), std::string::npos) << app.tail();
  EXPECT_EQ(app.log().find("sk-e2e-voice"), std::string::npos) << "the key reached the log";
  app.pass("conversation");
  ASSERT_TRUE(app.serve("page: e2e at typed\n")) << app.tail();
  bool posted = false;
  for (const auto& r : services.requests()) {
    if (r.host == "hook.test" && at(json::parse(r.body, nullptr, false), "text") == "How are sales?") posted = true;
  }
  EXPECT_TRUE(posted) << "the typed turn never reached the webhook";
  app.pass("typed");
  ASSERT_TRUE(app.serve("page: e2e at failed-turn\n")) << app.tail();
  app.pass("failed-turn");
  ASSERT_TRUE(app.serve("page: e2e at drafted\n")) << app.tail();
  services.cue();
  app.pass("drafted");
  ASSERT_TRUE(app.serve("page: e2e at lost\n")) << app.tail();
  app.pass("lost");
  EXPECT_TRUE(app.serve("page: e2e call done")) << app.tail();
  const auto requests = services.requests();
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path.find("get_signed_url") != std::string::npos; }),
            2)
      << "\"Try again\" started no new session";
}

TEST(PageEndToEnd, ATypedTurnWithNoVoiceKeyShowsItsAnswerAndSettles) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  testing::HttpsServer services({"api.elevenlabs.io", "hook.test"});
  services.setHandler([&dir](const testing::HttpsServer::Request& r) {
    testing::HttpsServer::Reply reply;
    const json body = json::parse(r.body, nullptr, false);
    if (r.host == "hook.test" && at(body, "turnId").is_string()) {
      dir.write("data/brief/voice-reply.json", json{{"turnId", body["turnId"]}, {"reply", "Sales are up 4%."}}.dump());
    } else {
      reply.status = 404;
    }
    return reply;
  });
  json settings = preparedSettings(dir, json{{"items", json::array()}});
  settings["elevenLabsEnabled"] = true;
  settings["botWebhook"] = "https://hook.test/turn";
  Program app(dir, "driver_unspoken.js", settings, "", loopbackOptions(services));
  ASSERT_TRUE(app.serve("page: e2e at unspoken\n")) << app.tail();
  app.pass("unspoken");
  EXPECT_TRUE(app.serve("page: e2e unspoken done")) << app.tail();
  for (const auto& r : services.requests()) EXPECT_EQ(r.path.find("text-to-speech"), std::string::npos);
}

TEST(PageEndToEnd, ABusinessSetUpInTheSettingsFillsItsPanelWithSalesAndVisits) {
  SKIP_WITHOUT_SERVICES();
  testing::HttpsServer services(testing::business_routes::hosts);
  services.setHandler(testing::business_routes::route);
  testing::TempDir dir;
  json settings = preparedSettings(dir, json{{"items", json::array()}});
  settings["panels"] = {{"calendar", false}, {"projects", false}, {"email", false}, {"checklist", false},
                        {"suppliers", false}};
  Program app(dir, "driver_business.js", settings, "", loopbackOptions(services));

  ASSERT_TRUE(app.reach("keys")) << app.tail();
  const json list = app.settings()["panelOpts"]["shopify"]["businesses"];
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["id"], "acme-tea");
  EXPECT_EQ(list[0]["sales"]["source"], "stripe");
  EXPECT_EQ(list[0]["visits"], (json{{"source", "plausible"}, {"cfg", {{"site", "acme.example"}}}}));
  for (const char* line : {"sales: sales:acme-tea:stripe key saved", "sales: visits:acme-tea:plausible key saved"}) {
    EXPECT_NE(app.log().find(line), std::string::npos) << line;
  }
  for (const char* key : {"rk_live_good", "pl_good"}) {
    EXPECT_EQ(app.log().find(key), std::string::npos) << "a key reached the log";
    EXPECT_EQ(app.settings().dump().find(key), std::string::npos) << "a key reached the settings";
  }
  app.pass("keys");
  ASSERT_TRUE(app.reach("filled")) << app.tail();
  const std::string cache = dir.read("home/.local/share/Vendrel Dideruvod/src-sales-acme-tea-stripe-" + app.suite() + ".json");
  EXPECT_NE(cache.find(R"x("updatedBy":"Tavix (Stripe)")x"), std::string::npos) << cache;
  app.pass("filled");
  EXPECT_TRUE(app.waitFor("page: e2e business done")) << app.tail();
}

// ---- what a new user meets first, with the display's pointer and keyboard ----

json boardWith(std::initializer_list<const char*> titles) {
  json projects = json::array();
  int n = 0;
  for (const char* title : titles) {
    projects.push_back({{"id", "p" + std::to_string(++n)}, {"title", title}, {"categories", json::array()}});
  }
  return {{"projects", projects}};
}

std::vector<std::string> projectTitles(const json& board) {
  std::vector<std::string> out;
  for (const auto& p : at(board, "projects")) out.push_back(at(p, "title").is_string() ? p["title"].get<std::string>() : "");
  return out;
}

TEST(PageEndToEnd, HeaderSheetsSettingsAndBoardAnswerRealInput) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  dir.write("data/projects/projects.json", boardWith({"Open day"}).dump(2));
  Program app(dir, "driver_polish.js", preparedSettings(dir, {{"items", json::array()}}));

  ASSERT_TRUE(app.serve("page: e2e at typed\n")) << app.tail();
  json settings;
  for (auto end = Clock::now() + 60s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    settings = app.settings();
    if (at(settings, "name") == "Ann" && at(settings, "agent") == "Iris") break;
  }
  EXPECT_EQ(at(settings, "name"), "Ann") << settings;
  EXPECT_EQ(at(settings, "agent"), "Iris") << "the second field's typing was lost: " << settings;
  app.pass("typed");

  ASSERT_TRUE(app.serve("page: e2e at board-saved\n")) << app.tail();
  EXPECT_EQ(projectTitles(readJson(dir / "data/projects/projects.json")),
            (std::vector<std::string>{"Open day", "Summer fair", "Autumn fair", "Winter fair", "Spring fair"}));
  app.pass("board-saved");
  EXPECT_TRUE(app.serve("page: e2e polish done")) << app.tail();
}

TEST(PageEndToEnd, ClosingTheWindowEndsTheProgramQuietly) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  Program app(dir, "driver_idle.js", preparedSettings(dir, {{"items", json::array()}}));
  ASSERT_TRUE(app.waitFor("page: e2e idle done")) << app.tail();
  ASSERT_TRUE(app.closeByWindowManager()) << "still running after Alt+F4\n" << app.tail();
  const std::string out = app.output();
  EXPECT_EQ(out.find("-WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("-CRITICAL"), std::string::npos) << out;
}

TEST(PageEndToEnd, DashboardFitsTheWindowAtEverySize) {
  SKIP_WITHOUT_SERVICES();
  json todos = {{"items", json::array()}};
  for (int i = 1; i <= 40; ++i) {
    todos["items"].push_back({{"id", "t" + std::to_string(i)}, {"text", "Job number " + std::to_string(i)},
                              {"status", "open"}});
  }
  for (const char* size : {"960x540", "1280x800", "2560x1440"}) {
    SCOPED_TRACE(size);
    PrivateDisplay display(size);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    testing::TempDir dir;
    dir.write("data/projects/projects.json", boardWith({"Open day", "Summer fair", "New shop front"}).dump(2));
    dir.write("data/shopify/shopify.json",
              json{{"shopName", "Tavix Shop"},
                   {"currency", "GBP"},
                   {"metrics", {{"today", {{"revenue", 1234567.89}, {"orders", 4821}, {"averageOrderValue", 256.12}}},
                                {"returningCustomerRate", 0.4275}}}}
                  .dump(2));
    json settings = preparedSettings(dir, todos);
    settings["panels"] = {{"shopify", true}};
    Program app(dir, "driver_fit.js", settings, display.name());
    for (const std::string step :
         {"dashboard", "todo-form", "arranging", "settings-you", "settings", "board-editor"}) {
      ASSERT_TRUE(app.serve("page: e2e at " + step + "\n")) << app.tail();
      app.passShowing(step, std::string(size) + "-" + step);
    }
    EXPECT_TRUE(app.serve("page: e2e fit done")) << app.tail();
  }
}

// From full screen to a window the window manager resizes, down to the
// smallest the window allows, on a laptop's display and on a large one: the
// clock, the orb (drawn: its pixels are looked at), Talk and the panels show
// whole, and with seven panels the wheel over any panel reaches the last one.
TEST(PageEndToEnd, EveryWindowSizeShowsClockOrbTalkAndPanelsWhole) {
  SKIP_WITHOUT_SERVICES();
  json todos = {{"items", json::array()}};
  for (int i = 1; i <= 40; ++i) {
    todos["items"].push_back({{"id", "t" + std::to_string(i)}, {"text", "Job number " + std::to_string(i)},
                              {"status", "open"}});
  }
  for (const char* screen : {"1280x800", "2560x1440"}) {
    SCOPED_TRACE(screen);
    PrivateDisplay display(screen, true);
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    testing::TempDir dir;
    dir.write("data/projects/projects.json", boardWith({"Open day", "Summer fair", "New shop front"}).dump(2));
    dir.write("data/shopify/shopify.json", json{{"shopName", "Tavix Shop"}, {"currency", "GBP"}}.dump(2));
    dir.write("data/signature.png", testing::pngImage(600, 150));  // a wide logo in the top row
    json settings = preparedSettings(dir, todos);
    settings["openFullScreen"] = true;
    settings["agent"] = "Nova";
    settings["panels"] = {{"shopify", true}};
    Program app(dir, "driver_sizes.js", settings, display.name());
    for (const std::string step : {"full", "1024x640", "smallest"}) {
      const std::string reported = "page: e2e sizes " + step + " orb ";
      ASSERT_TRUE(app.serve(reported)) << app.tail();
      ASSERT_TRUE(app.serve("page: e2e at " + step + "\n")) << app.tail();
      const std::string log = app.log();
      int x = 0, y = 0, w = 0, h = 0;
      ASSERT_EQ(std::sscanf(log.c_str() + log.find(reported) + reported.size(), "%d %d %d %d", &x, &y, &w, &h), 4);
      const auto px = settledPixels(dir, display.name(), {{x + w / 2, y + h / 2}},
                                    [](const auto& p) { return isOrbBlue(p[0]); });
      EXPECT_TRUE(isOrbBlue(px[0])) << step << ": no orb at " << x + w / 2 << "," << y + h / 2 << ": " << px[0].r
                                    << "," << px[0].g << "," << px[0].b;
      app.passShowing(step, std::string("sizes-") + screen + "-" + step);
    }
    EXPECT_TRUE(app.serve("page: e2e sizes done")) << app.tail();
  }
}

// TALK on the page starts the companion app's voice call and ends it again,
// through the companion's accessibility tree, while the dashboard keeps the
// front.
TEST(PageEndToEnd, TalkStartsAndEndsTheCompanionCallWhileTheDashboardKeepsTheFront) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  testing::CompanionStandin::install(dir / "home/.local/share");
  testing::CompanionStandin standin(dir / "standin.out", "fakemic");
  ASSERT_TRUE(MainThread::runUntil([&] { return X11Windows::activePid() == standin.pid(); }, 60s))
      << "the stand-in's window shows first";
  Program app(dir, "driver_talk.js", preparedSettings(dir, json{{"items", json::array()}}));
  const auto front = [&] { return X11Windows::activePid() == app.pid(); };

  ASSERT_TRUE(app.reach("ready")) << app.tail();
  // The user has the dashboard in front.
  for (int i = 0; i < 25 && !front(); ++i) {
    X11Windows::activate(app.pid());
    MainThread::runUntil(front, 200ms);
  }
  EXPECT_TRUE(front()) << "active window of process " << X11Windows::activePid();
  app.pass("ready");

  ASSERT_TRUE(app.reach("incall")) << app.tail() << standin.output();
  EXPECT_TRUE(standin.waitFor("recording")) << standin.output();
  const std::string started = app.log();
  EXPECT_NE(started.find("voice: Route A pressed 'Start voice chat' in Vendrel (AXError=0) via "), std::string::npos)
      << app.tail();
  EXPECT_NE(started.find("voice: Vendrel call live"), std::string::npos) << app.tail();
  EXPECT_TRUE(front()) << "active window of process " << X11Windows::activePid();
  app.pass("incall");

  ASSERT_TRUE(app.reach("idle")) << app.tail() << standin.output();
  EXPECT_TRUE(standin.waitFor("stopped")) << standin.output();
  EXPECT_NE(app.log().find("voice: hang-up SILENT OK"), std::string::npos) << app.tail();
  EXPECT_NE(app.log().find("page: e2e toast Ended Vendrel voice call."), std::string::npos) << app.tail();
  EXPECT_NE(app.log().find("page: e2e talk labels Calling… | End call | Ending… | Talk"), std::string::npos)
      << app.tail();
  EXPECT_TRUE(front()) << "active window of process " << X11Windows::activePid();
  app.pass("idle");
  EXPECT_TRUE(app.waitFor("page: e2e talk done")) << app.tail();
}

}  // namespace
}  // namespace tavix

namespace tavix {
namespace {

// The secret the program run with this preferences suite keeps under the
// account, read from the keyring whatever its item's schema.
std::optional<std::string> storedSecret(const std::string& suite, const std::string& account) {
  static const SecretSchema anyItem = {"tests.any-item",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  const std::string service = std::string(Config::bundleID) + ".sandbox." + suite;
  gchar* found = secret_password_lookup_sync(&anyItem, nullptr, nullptr, "service", service.c_str(), "account",
                                             account.c_str(), nullptr);
  if (!found) return std::nullopt;
  std::string value = found;
  secret_password_free(found);
  return value;
}

// What a new user trips over, with the display's pointer and keyboard: keys
// typed right after another field of their section, a Test clicked from an
// edited field, a file offered as the data folder, feedback kept to send
// later, and Talk's sentences without a voice key or a companion app.
TEST(PageEndToEnd, ANewcomersKeysFolderFeedbackAndTalkSentences) {
  SKIP_WITHOUT_SERVICES();
  testing::HttpsServer services({"api.tavix.app", "hooks.example.com"});
  services.setHandler([](const testing::HttpsServer::Request& r) {
    testing::HttpsServer::Reply reply;
    if (r.host.starts_with("api.tavix.app")) reply.status = 503;  // the feedback service is down
    return reply;
  });
  testing::TempDir dir;
  dir.write("data/notes.txt", "a file, not a folder");
  json settings = preparedSettings(dir, json{{"items", json::array()}});
  settings["elevenLabsEnabled"] = true;
  Program app(dir, "driver_newcomer.js", settings, "", loopbackOptions(services));

  ASSERT_TRUE(app.serve("page: e2e at no-webhook\n")) << app.tail();
  app.pass("no-webhook");
  ASSERT_TRUE(app.serve("page: e2e at keys\n")) << app.tail();
  EXPECT_EQ(at(app.settings(), "botWebhook"), "https://hooks.example.com/tavix") << app.settings();
  EXPECT_EQ(at(at(at(app.settings(), "panelOpts"), "shopify"), "src_shopify_domain"), "newcomer-test.myshopify.com");
  EXPECT_EQ(at(at(at(app.settings(), "panelOpts"), "meta"), "adAccount"), "1234567890");
  const std::string log = app.log();
  EXPECT_NE(log.find("sales: key saved for shopify"), std::string::npos) << app.tail();
  EXPECT_NE(log.find("sales: meta test not attempted: No key saved yet."), std::string::npos) << app.tail();
  for (const char* key : {"key-after-webhook", "shpat_newcomer"}) {
    EXPECT_EQ(app.settings().dump().find(key), std::string::npos) << key;
  }
  EXPECT_EQ(storedSecret(app.suite(), "bot-key"), "key-after-webhook") << "the assistant key never reached the keyring";
  app.pass("keys");

  for (const char* step : {"file-refused", "feedback-kept", "no-voice-key", "not-installed"}) {
    ASSERT_TRUE(app.serve(std::string("page: e2e at ") + step + "\n")) << step << "\n" << app.tail();
    if (std::string(step) == "feedback-kept") {
      const json queue = readJson(dir / "home/.local/share/Vendrel Dideruvod/feedback-queue.json");
      ASSERT_TRUE(queue.is_array()) << queue;
      EXPECT_EQ(queue.size(), 1u) << queue;
    }
    app.pass(step);
  }
  EXPECT_TRUE(app.serve("page: e2e newcomer done")) << app.tail();
  EXPECT_FALSE(fs::exists(dir / "data/notes.txt/todos")) << "the file was taken as a folder";
}

// Busy loops, so many for every core, at the test's own priority, as a big
// build running beside the dashboard makes; the loops end with the object (or
// with the test, should it die).
class CpuLoad {
 public:
  explicit CpuLoad(unsigned perCore) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < cores * perCore; ++i) {
      const pid_t child = fork();
      if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (child > 0) loops_.push_back(child);
    }
  }
  ~CpuLoad() {
    for (pid_t child : loops_) kill(child, SIGKILL);
    for (pid_t child : loops_) waitpid(child, nullptr, 0);
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;

 private:
  std::vector<pid_t> loops_;
};

// Ten rounds in Settings › You (driver_key_order.js), typed on the display's
// keyboard at 60 ms a key: a name into "Your name", 0.3 s after its last key
// a click into "Assistant's name" and a second name typed there, 0.3 s after
// that a click on the Data section; at rest, or with three busy loops on
// every core (keys then reach the page seconds behind the keyboard, while
// the clicks come ahead of them). Every value is kept whole, in its own field.
void namesTypedThenClickAwayAreKeptWhole(unsigned loopsPerCore) {
  testing::TempDir dir;
  Program app(dir, "driver_key_order.js", preparedSettings(dir, {{"items", json::array()}}));
  // Capitals (a Shift pressed alone first), spaces and a hyphen.
  const std::vector<std::vector<std::string>> rounds = {
      {"Ada Lovelace Kim", "Nova Quill"},   {"Grace Hopper Lee", "Orbit Seven"}, {"Alan Turing Moss", "Piper Vance"},
      {"Katherine Breyer", "Echo Marlow"},  {"Linus Pauling Ox", "Juno-Blake"},  {"Hedy Lamarr-Voss", "Atlas Reed"},
      {"Marie Curie Dunn", "Wren Holloway"}, {"Emmy Noether Bay", "Sable Fenn"}, {"Rosa Franklin Yu", "Iris Calder"},
      {"Carl Sagan Wolfe", "Milo Strand"}};
  app.typeOnRequest(rounds);
  ASSERT_TRUE(app.serve("page: e2e at ready\n")) << app.tail();
  std::optional<CpuLoad> load;
  if (loopsPerCore > 0) load.emplace(loopsPerCore);
  app.pass("ready");

  std::vector<std::string> lost;
  for (std::size_t round = 0; round < rounds.size(); ++round) {
    const std::string point = "typed-" + std::to_string(round);
    ASSERT_TRUE(app.serve("page: e2e at " + point + "\n")) << app.tail();
    // Each value is saved as its field gives up the focus; what is kept then stays.
    const auto& typed = rounds[round];
    const auto whole = [&](const json& settings) {
      return at(settings, "name") == typed[0] && at(settings, "agent") == typed[1];
    };
    json settings;
    for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(20ms)) {
      if (whole(settings = app.settings())) break;
    }
    if (!whole(settings)) {
      lost.push_back(typed[0] + " / " + typed[1] + " kept as " + at(settings, "name").dump() + " / " +
                     at(settings, "agent").dump());
    }
    app.pass(point);
  }
  load.reset();
  EXPECT_TRUE(app.serve("page: e2e key-order done")) << app.tail();
  EXPECT_TRUE(lost.empty()) << joined(lost) << "\n" << app.tail();
  if (loopsPerCore == 0) {
    // At rest every key the window counted reached the page: no press waited
    // out its bound for a key that never came.
    EXPECT_EQ(app.log().find("page: keys: a press waited"), std::string::npos) << app.tail();
  }
}

TEST(PageEndToEnd, NamesTypedJustBeforeAClickElsewhereAreKeptWhole) {
  SKIP_WITHOUT_SERVICES();
  namesTypedThenClickAwayAreKeptWhole(0);
}

TEST(PageEndToEnd, NamesTypedJustBeforeAClickElsewhereAreKeptWholeWithEveryCoreBusy) {
  SKIP_WITHOUT_SERVICES();
  namesTypedThenClickAwayAreKeptWhole(3);
}

// Every function key, Insert and Menu, plain and with Shift, Ctrl and Alt,
// and the toolkit's emoji keys, pressed on the display's keyboard on the
// agreement screen and then in a text field (driver_kept_keys.js): the
// program runs on, after each press the page still gets what is typed, and
// a click after them all goes through without waiting for a key.
TEST(PageEndToEnd, FunctionAndMenuKeysLeaveTheProgramRunningAndTheKeyboardToThePage) {
  SKIP_WITHOUT_SERVICES();
  testing::TempDir dir;
  Program app(dir, "driver_kept_keys.js", preparedSettings(dir, {{"items", json::array()}}));
  for (const char* point : {"agreement-pressed", "field-pressed"}) {
    ASSERT_TRUE(app.serve(std::string("page: e2e at ") + point + "\n")) << point << "\n" << app.ending() << app.tail()
                                                                        << app.output();
    app.pass(point);
  }
  EXPECT_TRUE(app.serve("page: e2e kept-keys done")) << app.ending() << app.tail();
  EXPECT_FALSE(app.ended()) << app.ending() << app.output();
  EXPECT_EQ(app.log().find("page: keys: a press waited"), std::string::npos) << app.tail();
}

}  // namespace
}  // namespace tavix
