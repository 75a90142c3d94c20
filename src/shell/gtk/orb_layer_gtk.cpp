#include "shell/gtk/orb_layer_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace tavix {
namespace {

constexpr guint kFrameMs = 32;  // a little over 30 frames a second
constexpr int kRimSteps = 96;

}  // namespace

struct GtkOrbLayer::Impl {
  GtkWidget* area = nullptr;  // one reference of ours
  OrbPlace where;
  OrbMotion motion;
  guint timer = 0;

  ~Impl() {
    stop();
    g_object_unref(area);
  }

  void start() {
    if (timer || !where.shown || motion.settled()) return;
    timer = g_timeout_add(kFrameMs, onFrame, this);
  }

  void stop() {
    if (timer) g_source_remove(timer);
    timer = 0;
  }

  static gboolean onFrame(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->motion.frame();
    gtk_widget_queue_draw(self->area);
    if (!self->motion.settled()) return G_SOURCE_CONTINUE;
    self->timer = 0;  // the last frame draws the idle orb
    return G_SOURCE_REMOVE;
  }

  // A channel of the orb's colour, lightened toward white by the share.
  double channel(int i, double lighten) const {
    return std::round(where.rgb[i] + (255 - where.rgb[i]) * lighten) / 255;
  }

  // A gradient stop in the orb's colour at the alpha.
  void tone(cairo_pattern_t* pattern, double offset, double alpha, double lighten = 0) const {
    cairo_pattern_add_color_stop_rgba(pattern, offset, channel(0, lighten), channel(1, lighten), channel(2, lighten),
                                      std::clamp(alpha, 0.0, 1.0));
  }

  static void onDraw(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->draw(cr, width, height);
  }

  void draw(cairo_t* cr, int width, int height) const {
    const OrbBands level = motion.shown();
    const double size = level.size, glow = level.glow, shimmer = level.shimmer;
    const double time = timer ? static_cast<double>(g_get_monotonic_time()) / 1000 : 0;
    const double cx = width / 2.0, cy = height / 2.0;
    const double room = std::min(width, height) / 2.0;
    const double r = room * 0.42 * (1 + 0.3 * size);
    const bool live = std::max({size, glow, shimmer}) > 0;

    // halo
    cairo_pattern_t* halo = cairo_pattern_create_radial(cx, cy, r * 0.7, cx, cy, room);
    tone(halo, 0, 0.1 + 0.45 * glow);
    tone(halo, 1, 0);
    cairo_set_source(cr, halo);
    cairo_paint(cr);
    cairo_pattern_destroy(halo);

    // body
    const double lift = live ? 1 : 0.6;
    cairo_pattern_t* body = cairo_pattern_create_radial(cx - r * 0.35, cy - r * 0.4, r * 0.05, cx, cy, r);
    tone(body, 0, 0.85 * lift, 0.75);
    tone(body, 0.45, 0.8 * lift);
    cairo_pattern_add_color_stop_rgba(body, 1, std::round(where.rgb[0] * 0.2) / 255, std::round(where.rgb[1] * 0.2) / 255,
                                      std::round(where.rgb[2] * 0.2) / 255, 0.95 * lift);
    cairo_arc(cr, cx, cy, r, 0, 2 * G_PI);
    cairo_set_source(cr, body);
    cairo_fill(cr);
    cairo_pattern_destroy(body);

    // rim, rippling with the shimmer level
    for (int i = 0; i <= kRimSteps; ++i) {
      const double a = 2 * G_PI * i / kRimSteps;
      const double wave = std::sin(a * 6 + time * 0.004) * 0.6 + std::sin(a * 11 - time * 0.006) * 0.4;
      const double rr = r * (1.04 + 0.07 * shimmer * wave);
      cairo_line_to(cr, cx + std::cos(a) * rr, cy + std::sin(a) * rr);
    }
    cairo_set_source_rgba(cr, channel(0, 0.7), channel(1, 0.7), channel(2, 0.7),
                          std::clamp(where.tuning.rimGain + 0.6 * shimmer, 0.0, 1.0));
    cairo_set_line_width(cr, 1.5);
    cairo_stroke(cr);
  }
};

GtkOrbLayer::GtkOrbLayer() : impl_(std::make_unique<Impl>()) {
  GtkWidget* area = gtk_drawing_area_new();
  impl_->area = GTK_WIDGET(g_object_ref_sink(area));
  gtk_widget_set_halign(area, GTK_ALIGN_START);
  gtk_widget_set_valign(area, GTK_ALIGN_START);
  gtk_widget_set_can_target(area, FALSE);  // clicks reach the page below
  gtk_widget_set_visible(area, FALSE);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), Impl::onDraw, impl_.get(), nullptr);
}

GtkOrbLayer::~GtkOrbLayer() = default;

GtkWidget* GtkOrbLayer::widget() const { return impl_->area; }

void GtkOrbLayer::place(const OrbPlace& place) {
  OrbPlace where = place;
  // A place partly above or left of the window is not drawn: margins can't
  // be negative, and the page only lets that happen while scrolled away.
  if (where.x < 0 || where.y < 0) where.shown = false;
  impl_->where = where;
  impl_->motion.setTuning(where.tuning);
  GtkWidget* area = impl_->area;
  if (!where.shown) {
    impl_->stop();
    gtk_widget_set_visible(area, FALSE);
    return;
  }
  gtk_widget_set_margin_start(area, static_cast<int>(std::lround(where.x)));
  gtk_widget_set_margin_top(area, static_cast<int>(std::lround(where.y)));
  gtk_widget_set_size_request(area, static_cast<int>(std::lround(where.width)),
                              static_cast<int>(std::lround(where.height)));
  gtk_widget_set_visible(area, TRUE);
  gtk_widget_queue_draw(area);
  impl_->start();
}

void GtkOrbLayer::levels(const OrbBands& bands) {
  impl_->motion.setTarget(bands);
  impl_->start();
}

}  // namespace tavix
