#include "companion/voice_buttons.h"

#include <algorithm>

#include "core/text.h"

namespace tavix {

const VoiceButton* VelkWalk::live() const {
  for (const auto& b : buttons) {
    if (VoiceButtons::labelIsLive(b.label)) return &b;
  }
  return nullptr;
}

std::vector<std::string> VelkWalk::labels() const {
  std::vector<std::string> out;
  for (const auto& b : buttons) out.push_back(b.label);
  return out;
}

namespace VoiceButtons {
namespace {

constexpr std::string_view kPromptSendClass = "murn-prompt-send";
constexpr std::string_view kButtonRole = "push button";
constexpr int kMinWindowHeight = 200;

}  // namespace

std::string normalForm(std::string_view text) {
  std::string out = Text::trim(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

bool labelIsLive(std::string_view label) {
  const std::string n = normalForm(label);
  return n == "hang up" || n == "end voice chat" || n == "end call";
}

std::optional<VoiceButton> match(AxTree& tree, const AxRef& element) {
  const AxKind kind = tree.kind(element);
  const bool candidate =
      kind.role == kButtonRole || std::any_of(kind.classes.begin(), kind.classes.end(), [](const std::string& c) {
        return c.find(kPromptSendClass) != std::string::npos;
      });
  if (!candidate) return std::nullopt;
  const AxTexts texts = tree.texts(element);
  for (const std::string* text : {&texts.description, &texts.name, &texts.help}) {
    const std::string n = normalForm(*text);
    if (n == startLabel || labelIsLive(n)) return VoiceButton{element, Text::trim(*text)};
  }
  return std::nullopt;
}

void collect(AxTree& tree, const AxRef& element, int depth, double deadline, bool stopOnLive, bool stopOnStart,
             const Seconds& now, std::vector<VoiceButton>& found) {
  if (depth > maxDepth || now() > deadline) return;
  if (stopOnLive &&
      std::any_of(found.begin(), found.end(), [](const VoiceButton& b) { return labelIsLive(b.label); })) {
    return;
  }
  if (stopOnStart && !found.empty()) return;
  if (depth >= 1) {
    if (auto button = match(tree, element)) {
      const bool known = std::any_of(found.begin(), found.end(),
                                     [&](const VoiceButton& b) { return b.element->same(*button->element); });
      if (!known) found.push_back(std::move(*button));
      return;
    }
  }
  for (const auto& child : tree.children(element)) {
    collect(tree, child, depth + 1, deadline, stopOnLive, stopOnStart, now, found);
  }
}

bool isFullScreen(AxTree& tree, const AxRef& application) {
  const auto frames = tree.frames(application);
  return std::any_of(frames.begin(), frames.end(), [](const AxFrame& f) { return f.fullScreen; });
}

bool windowOffScreen(AxTree& tree, const AxRef& application) {
  const auto frames = tree.frames(application);
  return std::none_of(frames.begin(), frames.end(),
                      [](const AxFrame& f) { return f.height > kMinWindowHeight && f.showing; });
}

bool hasWindow(AxTree& tree, const AxRef& application) {
  const auto frames = tree.frames(application);
  return std::any_of(frames.begin(), frames.end(), [](const AxFrame& f) { return f.height > kMinWindowHeight; });
}

VelkWalk walk(AxTree& tree, int pid, const WalkOptions& options, const Seconds& now) {
  const double start = now();
  VelkWalk result;
  result.running = true;
  if (AxRef app = tree.application(pid)) {
    if (options.forceFlags) tree.refresh(app);
    collect(tree, app, 0, start + options.budget, options.stopOnLive, options.stopOnStart, now, result.buttons);
    if (options.checkFullScreen && !result.live()) {
      result.fullScreen = isFullScreen(tree, app);
      result.offScreen = windowOffScreen(tree, app);
    }
  }
  result.seconds = now() - start;
  return result;
}

}  // namespace VoiceButtons
}  // namespace tavix
