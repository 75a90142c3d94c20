#pragma once
// The orb drawn by the window itself, on top of the page at the place the
// page keeps for it. Used where the window paints on the CPU: a moving orb
// then redraws only its own small square, while the page stays still.

#include <memory>

#include "shell/orb_motion.h"

typedef struct _GtkWidget GtkWidget;

namespace tavix {

class GtkOrbLayer {
 public:
  GtkOrbLayer();
  ~GtkOrbLayer();
  GtkOrbLayer(const GtkOrbLayer&) = delete;
  GtkOrbLayer& operator=(const GtkOrbLayer&) = delete;

  // The layer's widget, to lay over the web view in a GtkOverlay.
  GtkWidget* widget() const;

  // Moves the orb to the page's place (or hides it) and takes its look.
  void place(const OrbPlace& place);
  // The latest levels; the orb animates toward them about 30 times a second
  // and stops asking for frames once it is silent and still.
  void levels(const OrbBands& bands);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix
