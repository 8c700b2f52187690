// The display-mode list, the full-screen mode choice and the colour bits of a
// pixel-format request.
#include "platform/sdl.h"

// Any other depth makes display_modes_collect log the mode as ignored and drop it.
bool display_depth_usable(int32_t depth) {
  return depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
}

namespace {

bool same_mode(const DisplayMode& a, const DisplayMode& b) {
  return a.width == b.width && a.height == b.height && a.depth == b.depth;
}

void log_mode(const char* what, const DisplayMode& m, bool usable) {
  log_printf("%s %dx%dx%d@%dhz%s\n", what, (int)m.width, (int)m.height, (int)m.depth,
             (int)m.refresh, usable ? "" : " (ignored)");
}

}  // namespace

int32_t display_modes_collect(const DisplayMode& desktop, const DisplayMode* offered,
                              int32_t offered_count, DisplayMode* out) {
  int32_t count = 0;
  // The desktop mode goes first when usable, so it wins ties in display_mode_for_fullscreen.
  bool desktop_usable = display_depth_usable(desktop.depth) && desktop.width > 0;
  log_mode("Registry mode is", desktop, desktop_usable);
  if (desktop_usable) out[count++] = desktop;
  for (int32_t i = 0; i < offered_count && count < MAX_DISPLAY_MODES; i++) {
    const DisplayMode& m = offered[i];
    bool duplicate = false;
    // Duplicates match width, height and depth only, with refresh ignored, and are checked against
    // kept modes; sizes of zero or less are skipped without a log line.
    for (int32_t j = 0; j < count && !duplicate; j++) duplicate = same_mode(out[j], m);
    if (duplicate || m.width <= 0 || m.height <= 0) continue;
    bool usable = display_depth_usable(m.depth);
    log_mode("Found mode", m, usable);
    if (usable) out[count++] = m;
  }
  // The zero entry ends the list for display_mode_for_fullscreen, so out needs room for
  // MAX_DISPLAY_MODES plus one; the returned count leaves it out.
  out[count] = {0, 0, 0, 0};
  return count;
}

DisplayMode display_mode_for_fullscreen(const DisplayMode* modes, int32_t width, int32_t height,
                                        const DisplayMode& desktop) {
  if (width <= 0 || height <= 0) return desktop;
  const DisplayMode* best = nullptr;
  int64_t best_cost = 0;
  for (const DisplayMode* m = modes; m && m->width > 0; m++) {
    if (m->width < width || m->height < height) continue;
    // The smallest total excess that still fits wins, depth ignored, and the first one is kept on
    // a tie: for 800x600, 1024x768 costs 392 and 800x600 costs 0.
    int64_t cost = (int64_t)(m->width - width) + (m->height - height);
    if (!best || cost < best_cost) {
      best = m;
      best_cost = cost;
    }
  }
  return best ? *best : desktop;
}

void gl_colour_bits(int32_t depth, int32_t* red, int32_t* green, int32_t* blue) {
  // Depths 24 and 32 get 8/8/8, 16 gets 5/6/5, 15 gets 5/5/5, and 8 gets 3/3/2.
  if (depth >= 24) {
    *red = *green = *blue = 8;
  } else if (depth >= 16) {
    *red = 5, *green = 6, *blue = 5;
  } else if (depth >= 15) {
    *red = *green = *blue = 5;
  } else {
    *red = 3, *green = 3, *blue = 2;
  }
}
