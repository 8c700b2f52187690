// Demo playback: the header reader, walking the blocks in both directions,
// feeding the played bikes' histories, seeking, and the practice ghost.
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/config.h"
#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/program.h"
#include "physics/bike.h"
#include "platform/log.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/results.h"
#include "track/timing.h"
#include "track/track.h"

// A global, so it starts zeroed: stream.file is nullptr and demo_play_tick does nothing until
// demo_play_start opens a file. first_block_tick and the slots only get their -1 values from
// demo_play_start or demo_play_stop.
DemoPlayer demo_player;
// Every hook starts as nullptr; remove_ghosts and create_ghosts are checked before each call in
// this file.
DemoHooks demo_hooks;

namespace {

// The program's simulation tick; seeking runs it (nullptr: seeking is off).
void (*tick_function)() = nullptr;

// Calls the function without a null check; demo_seek tests tick_function before any path reaches
// here.
void run_tick() { tick_function(); }

// Reads one header line ending in "\n" into buf (without the "\n"). Counts
// the bytes taken into *consumed. False when the stream ends before the
// "\n", the line is longer than the buffer or holds a NUL byte.
bool read_header_line(DataFile* file, char* buf, int32_t size, int64_t* consumed) {
  // n counts the characters stored. Rejecting once n reaches size - 1 keeps room for the
  // terminator: with a 1024-byte buffer, a 1023-character line plus "\n" is accepted and a
  // 1024-character line fails.
  int32_t n = 0;
  for (;;) {
    int c = data_getc(file);
    // EOF returns without counting. Every other byte, the "\n" included, is added to *consumed, so
    // the header's lines add up to data_start.
    if (c == EOF) return false;
    (*consumed)++;
    if (c == '\n') break;
    // A NUL would cut the C string short, so such a line is rejected rather than stored.
    if (c == 0 || n >= size - 1) return false;
    buf[n++] = (char)c;
  }
  buf[n] = 0;
  return true;
}

// Never returns nullptr, since running out of memory is fatal; callers store the result unchecked.
char* copy_text(const char* text) {
  char* copy = mem_strdup(text);
  if (!copy) fatal_out_of_memory();
  return copy;
}

// Texture field: empty means absent.
const char* copy_optional(const char* text) { return *text ? copy_text(text) : nullptr; }

// Older catalogue names read as their current entries.
const char* renamed_model(const char* model) {
  // Only exact matches are renamed. The returned pointer is a string literal, which
  // parse_bike_line copies.
  static const char* const RENAMES[][2] = {{"crf250", "crf250(2008)"},
                                           {"kx250f", "kx250f(2008)"},
                                           {"rmz250", "rmz250(2008)"},
                                           {"yz250f", "yz250f(2008)"}};
  for (const auto& r : RENAMES)
    if (strcmp(model, r[0]) == 0) return r[1];
  return model;
}

// Splits "<model>|<rider>|<bike>|<wheels>|<helmet>" into the bike record.
void parse_bike_line(char* line, DemoBikeInfo* bike) {
  // Field 0 is the whole line, and any field without a bar before it stays nullptr. For example,
  // "yz250f|red" gives field[0] "yz250f", field[1] "red" and the rest nullptr. Bars after the
  // fourth stay inside field[4].
  char* field[5] = {line, nullptr, nullptr, nullptr, nullptr};
  for (int32_t i = 1; i < 5; i++) {
    char* bar = strchr(field[i - 1], '|');
    if (!bar) break;
    *bar = 0;
    field[i] = bar + 1;
  }
  // The model is always copied, even when it is empty, so every read bike has a non-null model.
  bike->model = copy_text(renamed_model(field[0]));
  // A missing field and an empty field both end up as a nullptr texture.
  bike->rider_texture = field[1] ? copy_optional(field[1]) : nullptr;
  bike->bike_texture = field[2] ? copy_optional(field[2]) : nullptr;
  bike->wheel_texture = field[3] ? copy_optional(field[3]) : nullptr;
  bike->helmet_texture = field[4] ? copy_optional(field[4]) : nullptr;
}

// Version 4 snapshots use the old, shorter state; versions 5 and 6 use the full BIKE_STATE_BYTES.
int32_t snapshot_bytes(int32_t version) {
  return version == 4 ? BIKE_STATE_OLD_BYTES : BIKE_STATE_BYTES;
}

}  // namespace

// ---------------------------------------------------------------- header

bool demo_header_read(DataFile* file, DemoHeader* header) {
  // Zeroing first leaves owned false on the early returns below, so nothing is freed by mistake.
  // Later failures then find nullptr in every string not yet copied.
  memset(header, 0, sizeof *header);
  if (!file) return false;
  char line[DEMO_LINE_CHARS];
  int64_t consumed = 0;
  if (!read_header_line(file, line, sizeof line, &consumed)) return false;
  // Defaults for fields that sscanf never reaches. "RT06 2 0" gives got = 3, extra laps 0 and
  // start tick 1792. The "%d" after "RT" reads 06 as 6.
  int32_t v[5] = {0, 0, 0, 0, DEMO_DEFAULT_START_TICK};
  int got = sscanf(line, "RT%d %d %d %d %d", &v[0], &v[1], &v[2], &v[3], &v[4]);
  if (got < 3 || v[0] < 4 || v[0] > 6 || v[1] < 0 || v[1] > MAX_BIKES) return false;
  header->version = v[0];
  header->bike_count = v[1];
  header->time_limit = v[2];
  header->extra_laps = v[3];
  header->start_tick = v[4];
  // Set before the first copy, so every failure path below frees whatever was already copied.
  header->owned = true;

  // The track line must pass asset_name_safe, which the header declaration describes as rejecting
  // empty names and names leaving their directory.
  if (!read_header_line(file, line, sizeof line, &consumed) || !asset_name_safe(line)) {
    demo_header_free(header);
    return false;
  }
  header->track = copy_text(line);
  // Each bike takes two lines: the bar-separated line and the number. Version 6 adds a name line
  // and a separator line, whose text is read but not checked.
  for (int32_t i = 0; i < header->bike_count; i++) {
    DemoBikeInfo* bike = &header->bikes[i];
    bool ok = read_header_line(file, line, sizeof line, &consumed);
    if (ok) parse_bike_line(line, bike);
    ok = ok && read_header_line(file, line, sizeof line, &consumed);
    if (ok) bike->number = copy_text(line);
    if (ok && header->version >= 6) {
      ok = read_header_line(file, line, sizeof line, &consumed);
      if (ok) bike->name = copy_text(line);
      ok = ok && read_header_line(file, line, sizeof line, &consumed);
    }
    if (!ok) {
      demo_header_free(header);
      return false;
    }
    // Versions 4 and 5 carry no name, so "" is stored to keep name non-null for every read bike.
    if (!bike->name) bike->name = copy_text("");
  }
  // The bytes taken by all header lines are the file offset of the first block or snapshot.
  header->data_start = consumed;
  return true;
}

// Walks all MAX_BIKES entries, not only bike_count; entries past the bikes read still hold nullptr
// from the memset in demo_header_read.
void demo_header_free(DemoHeader* header) {
  if (!header) return;
  if (header->owned) {
    mem_free((void*)header->track);
    for (int32_t i = 0; i < MAX_BIKES; i++) {
      DemoBikeInfo& b = header->bikes[i];
      const char* strings[] = {b.model,          b.rider_texture, b.bike_texture, b.wheel_texture,
                               b.helmet_texture, b.number,        b.name};
      for (const char* s : strings) mem_free((void*)s);
    }
  }
  // After clearing, owned is false, so a second call frees nothing.
  memset(header, 0, sizeof *header);
}

// ---------------------------------------------------------------- blocks

bool demo_stream_seek(DemoStream* stream, int64_t offset) {
  // A seek to the current offset is skipped, so blocks read one after another never call
  // data_seek. Only backward steps and retries after a short read move the file.
  if (stream->position == offset) return true;
  if (!data_seek(stream->file, offset)) return false;
  stream->position = offset;
  return true;
}

bool demo_stream_read(DemoStream* stream, void* buffer, size_t n) {
  // position advances by the bytes actually received, even on a short read, so it keeps matching
  // the file.
  size_t got = data_read(stream->file, buffer, n);
  stream->position += (int64_t)got;
  return got == n;
}

bool demo_stream_skip(DemoStream* stream, uint64_t n) {
  // Skips by reading instead of seeking, so a stream that cannot seek still works. For example, n
  // = 10000 reads 4096, 4096, then 1808 bytes.
  uint8_t scratch[4096];
  while (n > 0) {
    size_t take = n < sizeof scratch ? (size_t)n : sizeof scratch;
    if (!demo_stream_read(stream, scratch, take)) return false;
    n -= take;
  }
  return true;
}

namespace {

// The 9 little-endian header bytes are the stored length (bytes 0–3), the tick (bytes 4–7) and the
// type (byte 8). The stream is left at the body.
bool block_header_at(DemoStream* stream, int64_t offset, DemoBlock* block) {
  uint8_t raw[DEMO_BLOCK_HEADER_BYTES];
  if (!demo_stream_seek(stream, offset) || !demo_stream_read(stream, raw, sizeof raw)) return false;
  block->offset = offset;
  block->stored = le32_read(raw);
  block->tick = (int32_t)le32_read(raw + 4);
  block->type = raw[8];
  return true;
}

}  // namespace

bool demo_block_next(DemoStream* stream, int64_t data_start, const DemoBlock* block,
                     DemoBlock* next) {
  // The next block follows the previous header and body. A block at offset 100 with length 88 puts
  // the next one at 197. The first block sits at data_start and was written XOR 0.
  int64_t offset = block ? block->offset + DEMO_BLOCK_HEADER_BYTES + block->length : data_start;
  uint32_t previous = block ? block->length : 0;
  if (!block_header_at(stream, offset, next)) return false;
  next->length = next->stored ^ previous;
  return true;
}

bool demo_block_previous(DemoStream* stream, int64_t data_start, const DemoBlock& block,
                         DemoBlock* previous) {
  if (block.offset <= data_start) return false;
  // The stored field is this length XOR the previous length, so XOR with this length recovers the
  // previous one. For example, lengths 88 and 44 give stored 116, and 116 ^ 88 = 44, so the
  // previous header lies at 197 - 9 - 44 = 144.
  uint32_t length = block.stored ^ block.length;
  int64_t offset = block.offset - DEMO_BLOCK_HEADER_BYTES - (int64_t)length;
  if (offset < data_start) return false;
  if (!block_header_at(stream, offset, previous)) return false;
  // Taken from the decoded chain, because the block's own stored field could only be decoded with
  // the length of the block before it.
  previous->length = length;
  return true;
}

// Byte 0 is the bike number (so 0..255), bytes 1–4 the little-endian tick, and bytes 5–43 the 39
// state bytes.
bool demo_record_read(DemoStream* stream, DemoRecord* record) {
  uint8_t raw[DEMO_RECORD_BYTES];
  if (!demo_stream_read(stream, raw, sizeof raw)) return false;
  record->bike = raw[0];
  record->tick = (int32_t)le32_read(raw + 1);
  memcpy(record->state, raw + 5, sizeof record->state);
  return true;
}

// ---------------------------------------------------------------- playback

namespace {

// Adds a snapshot of recorded bike `bike` to its slot's history.
void feed_history(int32_t bike, const uint8_t* bytes, int32_t size, int32_t tick) {
  // Out-of-range bike numbers and bikes whose slot is -1 (not played) are dropped silently.
  if (bike < 0 || bike >= demo_player.header.bike_count) return;
  int32_t slot = demo_player.slots[bike];
  if (slot < 0 || slot >= MAX_BIKES) return;
  // Zero-filled, so a shorter version-4 snapshot leaves the remaining state bytes zero.
  BikeState state = {};
  memcpy(state.bytes, bytes, (size_t)size);
  add_state_to_history(slot, state, tick);
}

// Reads the body of a version-6 block the stream stands at. False when the
// body is cut short.
bool play_block_body(const DemoBlock& block) {
  DemoStream* s = &demo_player.stream;
  // A states body must hold whole 44-byte records (88 bytes gives 2 records). Any other length
  // falls through to the skip at the end.
  if (block.type == DEMO_BLOCK_STATES && block.length % DEMO_RECORD_BYTES == 0) {
    for (uint32_t i = 0; i < block.length / DEMO_RECORD_BYTES; i++) {
      DemoRecord r;
      if (!demo_record_read(s, &r)) return false;
      // tick_offset moves recorded ticks onto the session clock; it is 0 except for a practice
      // ghost.
      feed_history(r.bike, r.state, BIKE_STATE_BYTES, r.tick + demo_player.tick_offset);
    }
    return true;
  }
  if (block.type == DEMO_BLOCK_MESSAGE) {
    char text[DEMO_LINE_CHARS];
    // At most 1023 bytes are kept and the rest is skipped, so the stream still ends at the block's
    // end. An embedded NUL shortens the printed text.
    uint32_t keep = block.length < sizeof text - 1 ? block.length : (uint32_t)sizeof text - 1;
    if (!demo_stream_read(s, text, keep) || !demo_stream_skip(s, block.length - keep)) return false;
    text[keep] = 0;
    print_message(text);
    return true;
  }
  // Unknown types and malformed states blocks are skipped whole.
  return demo_stream_skip(s, block.length);
}

void play_tick_blocks() {
  DemoPlayer& p = demo_player;
  // Reads at most 128 blocks per tick. Reading stops once the last block read lies more than 64
  // ticks ahead: at tick 1000, a block_tick of 1070 stops reading, while 1060 reads on.
  for (int32_t n = 0; n < 128; n++) {
    // Until the first snapshots have set the clock, keep reading.
    if (p.have_block && p.first_block_tick >= 0 && program.tick < p.block_tick - 64) return;
    DemoBlock next;
    // Without a previous block, reading starts at data_start.
    if (!demo_block_next(&p.stream, p.header.data_start, p.have_block ? &p.block : nullptr, &next))
      return;
    // The first states block sets the clock. Playback jumps program.tick to the recorded tick,
    // while a practice ghost keeps the clock and shifts instead: at tick 5000 with a first block
    // at tick 1792, tick_offset becomes 3208.
    if (next.type == DEMO_BLOCK_STATES && next.length % DEMO_RECORD_BYTES == 0 &&
        p.first_block_tick < 0) {
      p.first_block_tick = next.tick;
      if (p.practice)
        p.tick_offset = program.tick - next.tick;
      else
        program.tick = next.tick;
    }
    // A cut block ends reading here; it is tried again next tick.
    if (!play_block_body(next)) return;
    // Remembered only after the body is read in full. A cut block leaves the old one here, so the
    // next tick computes the same offset and reads it again.
    p.block = next;
    p.have_block = true;
    p.block_tick = next.tick + p.tick_offset;
  }
}

void play_tick_snapshots() {
  DemoPlayer& p = demo_player;
  // Versions 4 and 5 have a fixed layout: tick t starts at data_start + t * size * bike_count.
  // With version 5 and 2 bikes, tick 10 starts at data_start + 780.
  int32_t size = snapshot_bytes(p.header.version);
  uint8_t raw[BIKE_STATE_BYTES];
  // Fills the histories up to 8 ticks ahead of the clock.
  while (p.read_tick <= program.tick + 8) {
    for (int32_t b = 0; b < p.header.bike_count; b++) {
      if (!demo_stream_read(&p.stream, raw, (size_t)size)) {
        // Back to the start of this tick's snapshots for the next try.
        int64_t tick_bytes = (int64_t)size * p.header.bike_count;
        // read_tick stays put, so bikes fed before the short read are fed again on the retry.
        demo_stream_seek(&p.stream, p.header.data_start + (int64_t)p.read_tick * tick_bytes);
        return;
      }
      feed_history(b, raw, size, p.read_tick + p.tick_offset);
    }
    p.read_tick++;
  }
}

// Seeking is only for playback: nothing recorded and every bike replayed.
bool seek_allowed() {
  if (!demo_player.stream.file || demo_player.practice || demo_recorder.file) return false;
  for (int32_t s = 0; s < MAX_BIKES; s++)
    if (program.slots[s].bike && program.slots[s].kind != REPLAYED) return false;
  return true;
}

// Lap counts back to the target tick: positions credited after it are
// passed again when the replay reaches them.
void gates_back_to(int32_t target) {
  // Steps gate_position back while the last credited passage is unknown (tick < 0) or later than
  // the target. With passages at ticks 1500 and 2300 and a target of 2000, position 2 drops to 1.
  for (int32_t s = 0; s < MAX_BIKES; s++) {
    Bike* bike = program.slots[s].bike;
    if (!bike) continue;
    BikeTiming* t = &bike->timing;
    bool stepped = false;
    while (t->gate_position > 0) {
      int32_t tick = bike_timing_tick(t, t->gate_position - 1);
      if (tick >= 0 && tick <= target) break;
      t->gate_position--;
      stepped = true;
    }
    if (stepped) {
      // Later passages are forgotten, and so is a finish that came after.
      if (t->gate_ticks.count > t->gate_position) t->gate_ticks.count = t->gate_position;
      t->finished = false;
    }
  }
  // The final results are reopened and positions and results are recomputed for every bike,
  // stepped or not.
  race_session.results_final = false;
  positions_update();
  results_update();
}

// Version 6: back to the last block not later than target - 64 (or before
// the first block).
void blocks_back_to(int32_t target) {
  DemoPlayer& p = demo_player;
  if (!p.have_block) return;
  DemoBlock block = p.block;
  // Walks back until the block's session tick is at most target - 64; at target 1000 with offset
  // 0, it stops at the first block at or before tick 936. Reading resumes with the block after it.
  while (block.tick + p.tick_offset > target - 64) {
    DemoBlock previous;
    if (!demo_block_previous(&p.stream, p.header.data_start, block, &previous)) {
      // The chain ran out, so reading restarts at data_start. first_block_tick stays set, which
      // keeps the clock from being reset.
      p.have_block = false;
      return;
    }
    block = previous;
  }
  p.block = block;
  p.block_tick = block.tick + p.tick_offset;
}

char* practice_path(const char* file) {
  if (!track.name) return nullptr;
  char* path = join("@", track.name, "/", file);
  if (!path) fatal_out_of_memory();
  return path;
}

// Copies in 8 KiB chunks. A short write stops the copy, and ok = false is passed to
// data_close_written.
bool copy_demo(const char* from, const char* to) {
  DataFile* in = data_open(from, "rb");
  if (!in) return false;
  DataFile* out = data_open(to, "wb");
  bool ok = out != nullptr;
  uint8_t buf[8192];
  while (ok) {
    size_t n = data_read(in, buf, sizeof buf);
    if (n == 0) break;
    ok = data_write(out, buf, n) == n;
  }
  data_close(in);
  return out && data_close_written(out, ok);
}

}  // namespace

// Stopping first frees the previous header's strings and closes its file.
bool demo_play_start(const char* path) {
  demo_play_stop();
  DemoPlayer& p = demo_player;
  bool practice = run_options.practice;
  char* fallback = nullptr;
  if (!path) {
    // In practice with no track name, this falls back to DEMO_DEFAULT_PATH as well.
    fallback = practice ? practice_path("fastlap.rtdemo") : nullptr;
    path = fallback ? fallback : DEMO_DEFAULT_PATH;
  }
  DataFile* file = data_open(path, "rb");
  mem_free(fallback);
  if (!file) return false;
  if (!demo_header_read(file, &p.header)) {
    log_printf("Demo '%s' has no readable header\n", path);
    data_close(file);
    return false;
  }
  p.stream.file = file;
  // Reading the header left the file at data_start, so no seek is needed.
  p.stream.position = p.header.data_start;
  p.practice = practice;
  p.have_block = false;
  p.block_tick = 0;
  p.read_tick = 0;
  p.tick_offset = 0;
  // -1 makes the first states block set the clock or offset.
  p.first_block_tick = -1;
  for (int32_t i = 0; i < MAX_BIKES; i++) {
    // A practice ghost shifts riders up by one to keep slot 0 for the user; a rider whose slot
    // would reach MAX_BIKES gets -1. Histories are cleared only for slots that are played.
    int32_t slot = practice ? i + 1 : i;
    p.slots[i] = i < p.header.bike_count && slot < MAX_BIKES ? slot : -1;
    if (p.slots[i] >= 0) history_clear(p.slots[i]);
  }
  race_session.demo_version = p.header.version;
  race_session.playing_demo = true;
  if (!practice) {
    race_session.length.time_limit = p.header.time_limit;
    race_session.length.extra_laps = p.header.extra_laps;
    race_session.length.start_tick = p.header.start_tick;
  }
  return true;
}

void demo_play_tick() {
  if (!demo_player.stream.file) return;
  if (demo_player.header.version >= 6)
    play_tick_blocks();
  else
    play_tick_snapshots();
}

// The session flags change only when a file was open; everything else is reset anyway, so calling
// this while idle is harmless. The practice lap times are kept.
void demo_play_stop() {
  DemoPlayer& p = demo_player;
  if (p.stream.file) {
    data_close(p.stream.file);
    race_session.playing_demo = false;
    race_session.demo_version = 0;
  }
  p.stream = {};
  demo_header_free(&p.header);
  p.have_block = false;
  p.first_block_tick = -1;
  p.tick_offset = 0;
  p.read_tick = 0;
  for (int32_t& s : p.slots) s = -1;
}

// The final tick is written before the recording is closed.
void demo_streams_reset() {
  if (demo_recorder.file) {
    demo_record_tick(true);
    demo_record_stop();
  }
  demo_recorder.chain = 0;
  demo_recorder.slot_count = 0;
  demo_play_stop();
  // These survive demo_play_stop, which is what carries the best lap across the ghost swap in
  // demo_practice_lap_done.
  demo_player.best_lap_ticks = 0;
  demo_player.last_lap_ticks = 0;
  demo_player.lap_reset = false;
}

void demo_set_tick_function(void (*tick)()) { tick_function = tick; }

void demo_seek(double seconds) {
  if (!tick_function || !seek_allowed()) return;
  DemoPlayer& p = demo_player;
  // Truncated toward zero. A request shorter than one tick gives 0 steps, which takes the backward
  // path with target now - 1.
  int32_t steps = (int32_t)(seconds / TICK_SECONDS);
  int32_t now = program.tick;
  bool v6 = p.header.version >= 6;

  // Forward seeks simulate every tick up to the target, with roost_rate zeroed during the run and
  // then restored. Versions 4 and 5 do this only when accurate_skip is set.
  if (steps > 0 && (v6 || run_options.accurate_skip)) {
    int32_t roost = derived.roost_rate;
    derived.roost_rate = 0;
    for (int32_t target = now + steps; program.tick < target;) run_tick();
    derived.roost_rate = roost;
    return;
  }

  // The target is one tick early because the run_tick at the end advances one step. It is clamped
  // at 0.
  int32_t target = now + steps - 1;
  if (target < 0) target = 0;
  if (v6) {
    blocks_back_to(target);
  } else {
    int64_t tick_bytes = (int64_t)snapshot_bytes(p.header.version) * p.header.bike_count;
    int32_t file_tick = target - p.tick_offset;
    if (file_tick < 0) file_tick = 0;
    if (!demo_stream_seek(&p.stream, p.header.data_start + (int64_t)file_tick * tick_bytes)) {
      log_printf("Demo seek failed (stream cannot seek)\n");
      return;
    }
    // The next snapshot read starts at the repositioned tick.
    p.read_tick = file_tick;
  }
  if (target < now) gates_back_to(target);
  program.tick = target;
  // Histories are emptied and then refilled from the new position before the single simulated
  // tick.
  history_clear_all();
  demo_play_tick();
  run_tick();
}

// ---------------------------------------------------------------- practice laps

int32_t demo_practice_lap_done() {
  Bike* bike = program.slots[0].bike;
  if (!bike) return 0;
  const TimingData* timing = &track.timing;
  DemoPlayer& p = demo_player;
  // Completed laps from the user's gate position. After a lap reset, counts of 1 or less mean the
  // first lap's end being credited again.
  int32_t lap = timing_laps_completed(timing, bike->timing.gate_position);
  // After a practice lap the bike stands just past the finish gate with the
  // first lap's end to pass: crediting it starts the next lap, not a new one.
  if (lap <= 1 && p.lap_reset) return 0;

  // How far the ghost (the user's own bike in the fast lap) had got.
  int32_t ghost_slot = p.stream.file && p.header.bike_count > 0 ? p.slots[0] : -1;
  // The ghost is the slot of recorded bike 0.
  Bike* ghost = ghost_slot >= 0 ? program.slots[ghost_slot].bike : nullptr;
  // With no ghost, the lap counts as beating it.
  bool beat_ghost = !ghost || bike->timing.gate_position > ghost->timing.gate_position;

  // 1. End the ghost and the lap's recording.
  bool recorded = demo_recorder.file != nullptr;
  // Checked before stopping, because only a lap that was recorded can be copied.
  if (recorded) {
    demo_record_tick(true);
    demo_record_stop();
  }
  demo_play_stop();
  if (demo_hooks.remove_ghosts) demo_hooks.remove_ghosts();

  // 2. Lap time and the session's best.
  int32_t ticks = bike_lap_ticks(timing, &bike->timing, lap, race_session.length.start_tick);
  // The last lap is kept even when 0; only positive times can become the best.
  p.last_lap_ticks = ticks;
  if (ticks > 0 && (p.best_lap_ticks <= 0 || ticks < p.best_lap_ticks)) p.best_lap_ticks = ticks;

  // 3. The lap becomes the ghost when it is the first or beat the ghost.
  char* last = practice_path("lastlap.rtdemo");
  char* fast = practice_path("fastlap.rtdemo");
  if (last && fast && recorded) {
    DataFile* existing = data_open(fast, "rb");
    bool first = existing == nullptr;
    data_close(existing);
    // A missing fastlap file counts as the first lap and takes the copy even with an unknown time.
    // Otherwise the copy needs a beaten ghost and a known time.
    if (first || (beat_ghost && ticks > 0)) {
      if (!copy_demo(last, fast)) log_printf("Could not copy '%s' to '%s'\n", last, fast);
    }
  }
  mem_free(last);
  mem_free(fast);

  // 4. The new ghost, the lap start for both, a new recording.
  int32_t lap_start = timing->first_lap_count - 1;
  // The lap start is first_lap_count - 1, clamped at 0.
  if (lap_start < 0) lap_start = 0;
  // In practice with no path, this reopens fastlap.rtdemo, possibly just copied. New ghosts are
  // rewound to the same lap start as the user.
  if (demo_play_start(nullptr)) {
    if (demo_hooks.create_ghosts) demo_hooks.create_ghosts();
    for (int32_t i = 0; i < p.header.bike_count; i++) {
      int32_t s = p.slots[i];
      Bike* g = s >= 0 ? program.slots[s].bike : nullptr;
      if (!g) continue;
      g->timing.gate_position = lap_start;
      if (g->timing.gate_ticks.count > lap_start) g->timing.gate_ticks.count = lap_start;
    }
  }
  // The finish gate just crossed is credited again as the first lap's end,
  // which starts the next timed lap.
  bike->timing.gate_position = lap_start;
  if (bike->timing.gate_ticks.count > lap_start) bike->timing.gate_ticks.count = lap_start;
  // Makes the next crediting at lap 1 or less return 0 early.
  p.lap_reset = true;
  demo_record_start();
  positions_update();
  results_update();
  return ticks;
}

// ---------------------------------------------------------------- start-up and keys

bool demo_read_header(const char* path, const char** track_out) {
  // The track name is interned before the header's strings are freed, so *track_out outlives them.
  DataFile* file = data_open(path, "rb");
  if (!file) return false;
  // Left uninitialised, since demo_header_read zeroes it before any early return.
  DemoHeader header;
  bool ok = demo_header_read(file, &header);
  data_close(file);
  if (ok && track_out) *track_out = intern_string(header.track);
  demo_header_free(&header);
  return ok;
}

// Forwards the key delta unchanged.
void demo_seek_seconds(double delta) { demo_seek(delta); }
