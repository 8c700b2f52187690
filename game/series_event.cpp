// Starting a series moto: its line-up, track and session.
#include "game/series_event.h"

#include <cstdint>

#include "core/config.h"
#include "core/program.h"
#include "game/session.h"
#include "game/subsystems.h"
#include "race/race.h"
#include "race/series.h"

namespace {

// Starts moto `moto` of series s: line-up, track, slow-rider values, session.
bool start_moto(const Series* s, int32_t moto) {
  if (moto < 0 || moto >= s->motos.count) return false;
  const SeriesMoto& m = s->motos.data[moto];
  // A moto that names a track outside the track list starts nothing.
  if (m.track < 0 || m.track >= program.track_list.count) return false;
  int32_t lineup[MAX_BIKES];
  series_lineup(s, moto, lineup);
  program.selected_track = m.track;
  config_set_selected_track(program.track_list.data[m.track].name);
  // The moto runs disconnected, with fixed slow-rider values of 10 s and 1.5.
  net_disconnect();
  race_session.slow_rider_seconds = 10.0f;
  race_session.slow_rider_factor = 1.5f;
  // Minutes become ticks in 64 bits and are clamped to 0..INT32_MAX: 30 minutes gives 30*60*128 =
  // 230400.
  int64_t ticks = (int64_t)m.minutes * 60 * TICKS_PER_SECOND;
  if (ticks < 0) ticks = 0;
  if (ticks > INT32_MAX) ticks = INT32_MAX;
  return session_start(program.track_list.data[m.track].name, lineup, false,
                       settings.record.index == 1, (int32_t)ticks, m.laps, s->skill);
}

}  // namespace

void series_event_start() {
  if (series_chosen < 0 || series_chosen >= series_list.count) return;
  const Series* s = &series_list.data[series_chosen];
  // completed is also the index of the next moto; once it reaches the moto count, nothing starts.
  if (s->completed >= s->motos.count) return;
  // The moto is recorded even when its start then fails.
  series_chosen_moto = s->completed;
  start_moto(s, s->completed);
}

bool series_moto_start(int32_t index) {
  if (index < 0 || index >= series_list.count) return false;
  const Series* s = &series_list.data[index];
  // Past the last moto, start_moto's range check returns false.
  return start_moto(s, s->completed);
}
