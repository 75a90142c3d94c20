#include "platform/eds_batch_gate.h"

#include <gio/gio.h>

#include <chrono>
#include <map>

namespace tavix {

namespace {

constexpr auto kLongestHold = std::chrono::seconds(2);

// The gates of the views being read, by object path.
std::mutex gatesMu;
std::map<std::string, std::weak_ptr<EdsBatchGate>>& gates() {
  static auto* all = new std::map<std::string, std::weak_ptr<EdsBatchGate>>;
  return *all;
}

// Runs on the library's thread as its D-Bus proxy of a view emits a batch,
// before the library's own handler reads it.
gboolean beforeBatch(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 1 || !G_VALUE_HOLDS_OBJECT(&values[0])) return TRUE;
  GObject* emitter = static_cast<GObject*>(g_value_get_object(&values[0]));
  if (!G_IS_DBUS_PROXY(emitter)) return TRUE;
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(emitter));
  std::shared_ptr<EdsBatchGate> gate;
  {
    std::lock_guard lock(gatesMu);
    if (auto it = gates().find(path ? path : ""); it != gates().end()) gate = it->second.lock();
  }
  if (gate) gate->enter();
  return TRUE;  // stays for every later emission
}

// The hook is added once the library has registered its view proxy's type,
// which it does when it makes the first view.
bool hooked() {
  static bool done = false;
  if (done) return true;
  const GType viewType = g_type_from_name("EDBusCalendarView");
  const guint batch = viewType ? g_signal_lookup("objects-added", viewType) : 0;
  if (!batch) return false;
  g_signal_add_emission_hook(batch, 0, beforeBatch, nullptr, nullptr);
  done = true;
  return true;
}

}  // namespace

std::shared_ptr<EdsBatchGate> EdsBatchGate::open(const std::string& viewPath, std::size_t limit) {
  std::lock_guard lock(gatesMu);
  if (!hooked()) return nullptr;
  auto gate = std::make_shared<EdsBatchGate>(viewPath, limit);
  gates()[viewPath] = gate;
  return gate;
}

EdsBatchGate::~EdsBatchGate() { close(); }

void EdsBatchGate::enter() {
  std::unique_lock lock(mu_);
  // Never held for long: should the reader itself wait on the library's
  // thread, the batch goes on after a while instead of both waiting forever.
  cv_.wait_for(lock, kLongestHold, [&] { return waiting_ < limit_ || closed_; });
  if (!closed_) ++waiting_;
}

void EdsBatchGate::taken() {
  std::lock_guard lock(mu_);
  if (waiting_ > 0) --waiting_;
  cv_.notify_all();
}

void EdsBatchGate::close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    cv_.notify_all();
  }
  std::lock_guard lock(gatesMu);
  if (auto it = gates().find(viewPath_); it != gates().end()) {
    const auto held = it->second.lock();
    if (!held || held.get() == this) gates().erase(it);
  }
}

}  // namespace tavix
