#pragma once
// How the window draws. On a machine without a GPU, GL is Mesa's software
// rasteriser, and drawing the page through it costs far more than drawing
// on the CPU directly; there GTK draws with cairo and WebKit composites
// without GL. A machine with working hardware GL keeps the default path.

#include <string_view>

namespace tavix::RenderMode {

// True for GL renderers that run on the CPU (llvmpipe, softpipe, swrast).
bool isSoftwareRenderer(std::string_view glRenderer);

// Reads the GL renderer once (the display must be open) and, when it is a
// software one or there is no GL at all, makes GTK draw with cairo unless
// GSK_RENDERER is already set. Call before the first window is created.
void chooseForDisplay();

// Whether the web view should keep GPU compositing (false after
// chooseForDisplay found software GL).
bool hardwareAccelerated();

}  // namespace tavix::RenderMode
