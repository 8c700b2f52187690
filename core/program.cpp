/*
 * Defines the global run options, program record and debug level. It also provides start-value
 * resets for the options and program records, a track lookup by name, and the version text.
 */
#include "core/program.h"

#include <cstring>

RunOptions run_options;
Program program;
int32_t debug_level = 0;

void run_options_init(RunOptions& o) {
  // Zeroing first makes every field not set below false, 0 or null.
  memset(&o, 0, sizeof o);
  o.show_pause_text = true;
  o.show_hud = true;
  o.color_depth = 16;
  o.depth_bits = 16;
  o.chase_center[0] = 0.0;
  o.chase_center[1] = 2.52;
  o.chase_center[2] = 0.52;
  o.learn = -1;
  o.max_detail_distance = 70.0;
  o.detail_fade_distance = 75.0;
  o.ticks = -1;
}

void program_init(Program& p) {
  // After value-initialising, the -1 fields mean none. Every slot starts as REPLAYED.
  p = Program{};
  p.viewed_slot = -1;
  p.menu_state = -1;
  p.track_camera = -1;
  p.view_mode = RIDE_VIEW;
  p.frame_stats.shortest_step = 1.0;
  p.frame_stats.longest_step = 0.0;
  p.orbit_distance = 10.0;
  p.orbit_height = 5.0;
  p.selected_track = -1;
  for (int i = 0; i < MAX_BIKES; i++) p.slots[i].kind = REPLAYED;
}

int32_t track_list_find(const char* name) {
  // A null name or no match gives -1. On duplicate names the first index wins.
  if (!name) return -1;
  for (int32_t i = 0; i < program.track_list.count; i++)
    if (strcmp(program.track_list.data[i].name, name) == 0) return i;
  return -1;
}

const char* build_text() { return "0.1.0"; }
