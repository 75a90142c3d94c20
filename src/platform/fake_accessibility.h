/*
 * One object is both the service and the tree: run() passes itself to the job, whose queries then
 * read the nodes and maps the test filled in. A test builds nodes with the static helpers, links
 * them with add() and puts the root in apps under a pid, where application() finds it. The nodes
 * count presses and kind() calls, so a test can check what a job touched. No lock guards this
 * state.
 */
#pragma once
// Accessibility for tests: trees the test builds, read in place; jobs run at
// once on the calling thread.

#include <map>

#include "platform/accessibility.h"

namespace tavix {

class FakeAccessibility final : public Accessibility, public AxTree {
 public:
  struct Node final : AxElement {
    AxKind kind;
    AxTexts texts;
    std::vector<std::shared_ptr<Node>> children;
    int pressCode = AxError::success;
    int presses = 0;
    int reads = 0;  // kind() calls
    // Identity is the address: two nodes with equal role and texts are still different elements.
    bool same(const AxElement& other) const override { return this == &other; }
  };
  using NodeRef = std::shared_ptr<Node>;

  static NodeRef node(std::string role, AxTexts texts = {}, std::vector<std::string> classes = {}) {
    auto n = std::make_shared<Node>();
    n->kind = {std::move(role), std::move(classes)};
    n->texts = std::move(texts);
    return n;
  }
  static NodeRef button(std::string name) { return node("push button", {std::move(name), "", ""}); }
  static NodeRef add(const NodeRef& parent, NodeRef child) {
    parent->children.push_back(child);
    return child;
  }

  // ---- Accessibility ----
  void run(std::function<void(AxTree&)> job) override { job(*this); }
  bool trusted() override { return isTrusted; }
  void onWindowActivated(std::function<void(int pid)> fn) override { activated = std::move(fn); }

  // ---- AxTree ----
  AxRef application(int pid) override {
    auto it = apps.find(pid);
    return it == apps.end() ? nullptr : it->second;
  }
  std::vector<AxRef> children(const AxRef& element) override {
    const auto* n = dynamic_cast<const Node*>(element.get());
    return n ? std::vector<AxRef>(n->children.begin(), n->children.end()) : std::vector<AxRef>{};
  }
  AxKind kind(const AxRef& element) override {
    auto* n = mutableNode(element);
    if (!n) return {};
    ++n->reads;
    return n->kind;
  }
  AxTexts texts(const AxRef& element) override {
    const auto* n = mutableNode(element);
    return n ? n->texts : AxTexts{};
  }
  int press(const AxRef& element) override {
    auto* n = mutableNode(element);
    if (!n) return AxError::invalidElement;
    ++n->presses;
    return n->pressCode;
  }
  std::vector<AxFrame> frames(const AxRef& application) override {
    for (const auto& [pid, app] : apps) {
      // Matches only the root registered in apps, not a node below it; a pid with no entry in
      // windows gets an empty one here.
      if (app == application) return windows[pid];
    }
    return {};
  }
  void refresh(const AxRef&) override { ++refreshes; }

  std::map<int, NodeRef> apps;
  std::map<int, std::vector<AxFrame>> windows;
  std::function<void(int pid)> activated;
  bool isTrusted = true;
  int refreshes = 0;

 private:
  // Null for an empty reference or a foreign element, which callers answer with an empty value or
  // invalidElement. The cast allows counting through a const reference, as node() creates
  // non-const objects.
  static Node* mutableNode(const AxRef& element) { return const_cast<Node*>(dynamic_cast<const Node*>(element.get())); }
};

}  // namespace tavix
