// Sessions: one loaded track with one set of entrants.
#pragma once

#include <cstdint>

struct SessionOptions {
  bool force_reload;  // "forcereload": the next session start reloads the track
  // The demo a playback session plays (nullptr: the one named on the command
  // line, else the default demo).
  const char* demo_path;
};
extern SessionOptions session_options;

// A new time-trial attempt: only slot 0 stays, back at the start of the lap
// it was riding (the grid before the first lap is done) with the laps
// already ridden kept; a recording goes on.
void time_trial_restart();
// Destroys every bike (slots become empty and replayed).
void session_bikes_free();
// The practice ghost's replayed bikes (the demo player's hooks).
void practice_ghosts_create();
void practice_ghosts_remove();

// Starts (or restarts) a session on the track with the line-up codes (nullptr:
// time trial); false when the track cannot be loaded.
bool session_start(const char* track, const int32_t* lineup, bool demo_playback, bool record_demo,
                   int32_t time_limit_ticks, int32_t laps, int32_t robot_skill);
// Ends the session: bikes, track data of the session, streams.
void session_free();
// Destroys every bike (shutdown).
void bikes_free_all();
// True when the leading entrant has completed the race ("--warp").
bool race_leader_finished();

// Robot lines: whether learned lines are written back ("--learn");
// "Remembering lines" (save with learning on, then clear); the lines file of
// the skill read for the track, crowded sections pruned and the plans made.
bool session_learning();
void session_lines_remember();
void session_lines_load(const char* track_name, int32_t robot_skill);
