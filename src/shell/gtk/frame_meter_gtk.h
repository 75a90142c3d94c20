#pragma once
// Counts the frames a window paints, for the rendering benchmark: with
// TAVIX_ORB_BENCH set (to any value) it logs "window: bench frames <n> in
// <s> s" every 5 s, the frames painted since the window was first shown.
// Does nothing otherwise.

typedef struct _GtkWidget GtkWidget;

namespace tavix::FrameMeter {

void watch(GtkWidget* window);

}  // namespace tavix::FrameMeter
