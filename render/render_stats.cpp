/*
 * Holds the one program-wide set of render counters and clears it by assigning a value-initialised
 * RenderStats.
 */
#include "render/render_stats.h"

RenderStats render_stats;

void render_stats_reset() { render_stats = RenderStats{}; }
