#pragma once
// How the window draws. On a machine without a GPU, GL is Mesa's software
// rasteriser, and WebKit's GL compositing through it costs several cores
// while the orb moves. There WebKit paints without compositing, GTK draws
// the window with cairo (which redraws only what changed, where its GL
// renderer redraws the whole window for every frame) and the window draws
// the orb itself. A machine with working hardware GL keeps the default path.

#include <string_view>

namespace tavix::RenderMode {

// True for GL renderers that run on the CPU (llvmpipe, softpipe, swrast).
bool isSoftwareRenderer(std::string_view glRenderer);

// Reads the GL renderer once (the display must be open) and notes whether
// it is a software one (or there is no GL at all). Call before the first
// window is created.
void chooseForDisplay();

// Whether the web view should keep GPU compositing (false after
// chooseForDisplay found software GL).
bool hardwareAccelerated();

// Whether the window draws the orb over the page itself (with software GL:
// the page then holds still while the orb moves).
bool hostDrawsOrb();

}  // namespace tavix::RenderMode
