// Demo recording: backups of the default demo, the header, the snapshot and
// message blocks with their XOR length chain, and "namedemo".
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/bytes.h"
#include "core/config.h"
#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/step.h"
#include "platform/log.h"
#include "race/demo.h"
#include "race/race.h"
#include "track/track.h"

const char* const DEMO_DEFAULT_PATH = "@demos/default.rtdemo";
// Recorder state that every function below shares: the open file, the block length chain, the list
// of recorded program slots and the name to apply when recording stops.
DemoRecorder demo_recorder;

namespace {

const char* text_or_empty(const char* text) { return text ? text : ""; }

// A look the rider left to the bike's default is absent from a header.
const char* chosen_look(const char* name, const char* bike_default) {
  // A null name is absent too, and with no bike default every non-null name is kept; the header
  // writer turns the null into an empty field.
  if (!name || (bike_default && strcmp(name, bike_default) == 0)) return nullptr;
  return name;
}

// "@demos/default%02d.rtdemo" n moves to n + 1 for n = B - 2 .. 0, then the
// default demo becomes backup 00.
void rotate_backups() {
  int32_t backups = settings.demo_backups;
  if (backups < 0) backups = 0;
  if (backups > DEMO_MAX_BACKUPS) backups = DEMO_MAX_BACKUPS;
  char from[64], to[64];
  // Example with three backups: n = 1 moves 01 to 02, n = 0 moves 00 to 01, then the default
  // becomes 00, so backups 00 to B - 1 are kept.
  for (int32_t n = backups - 2; n >= 0; n--) {
    snprintf(from, sizeof from, "@demos/default%02d.rtdemo", n);
    snprintf(to, sizeof to, "@demos/default%02d.rtdemo", n + 1);
    data_replace(from, to);
  }
  // With no backups nothing is renamed, and opening the default path for writing later replaces
  // the old demo.
  if (backups > 0) data_replace(DEMO_DEFAULT_PATH, "@demos/default00.rtdemo");
}

// Which slots a recording holds: offline the local rider and the robots;
// connected as a rider every bike; as a watcher the other riders and robots.
bool slot_recorded(int32_t slot) {
  const BikeSlot& s = program.slots[slot];
  if (!s.bike) return false;
  if (!physics_state.online) return s.kind == LOCAL_RIDER || s.kind == ROBOT;
  // A set local slot means the user rides in the connected race.
  if (race_session.local_slot != NO_LOCAL_SLOT) return true;
  return s.kind == REPLAYED || s.kind == ROBOT;
}

const char* rider_name(int32_t slot) {
  // The hook takes precedence, and a null result from it becomes an empty name.
  if (demo_hooks.rider_name) return text_or_empty(demo_hooks.rider_name(slot));
  switch (program.slots[slot].kind) {
    case LOCAL_RIDER: return settings.name.text ? settings.name.text : "";
    case ROBOT: return "Roborider";
    default: return "";
  }
}

// Writes the unwritten history entries of every recorded slot as one block.
void write_states_block() {
  DemoRecorder& r = demo_recorder;
  int64_t total = 0;
  for (int32_t i = 0; i < r.slot_count; i++) {
    int32_t c = race_session.history[r.slots[i]].count;
    // Counts are capped at the ring size because older entries have already been overwritten; the
    // total sizes one allocation for the whole block.
    if (c > 0) total += c < HISTORY_LENGTH ? c : HISTORY_LENGTH;
  }
  if (total == 0) return;
  uint8_t* body = (uint8_t*)mem_alloc((size_t)total * DEMO_RECORD_BYTES);
  if (!body) fatal_out_of_memory();
  uint8_t* out = body;
  for (int32_t i = 0; i < r.slot_count; i++) {
    SlotHistory& h = race_session.history[r.slots[i]];
    int32_t c = h.count < HISTORY_LENGTH ? h.count : HISTORY_LENGTH;
    for (int32_t k = c - 1; k >= 0; k--) {  // oldest first
      const HistoryEntry& e =
          h.entries[((h.head - k) % HISTORY_LENGTH + HISTORY_LENGTH) % HISTORY_LENGTH];
      // Byte 0 is the index into the recorded slot list, which matches the order of bikes in the
      // header, not the program slot number.
      out[0] = (uint8_t)i;
      le32_write(out + 1, (uint32_t)e.tick);
      memcpy(out + 5, e.state.bytes, BIKE_STATE_BYTES);
      out += DEMO_RECORD_BYTES;
    }
    // Zeroing the count marks the entries as written while leaving them in place for history
    // lookups; a block that fails to write is not retried.
    h.count = 0;
  }
  if (!demo_block_write(r.file, &r.chain, program.tick, DEMO_BLOCK_STATES, body,
                        (uint32_t)(total * DEMO_RECORD_BYTES)))
    log_printf("Demo block could not be written\n");
  mem_free(body);
  data_flush(r.file);
}

}  // namespace

// ---------------------------------------------------------------- format

bool demo_header_write(DataFile* file, const DemoHeader* h) {
  if (!file || !h) return false;
  // First line: "RT", a two-digit version, then bike count, time limit, extra laps and start tick;
  // each later write runs only if every earlier one succeeded.
  bool ok = data_printf(file, "RT%02d %d %d %d %d\n", DEMO_VERSION, h->bike_count, h->time_limit,
                        h->extra_laps, h->start_tick) > 0;
  ok = ok && data_printf(file, "%s\n", text_or_empty(h->track)) > 0;
  for (int32_t i = 0; ok && i < h->bike_count && i < MAX_BIKES; i++) {
    const DemoBikeInfo& b = h->bikes[i];
    // Each bike takes three lines and a blank one: five fields joined by bars, the number, the
    // name, with null text written empty.
    ok = data_printf(file, "%s|%s|%s|%s|%s\n%s\n%s\n\n", text_or_empty(b.model),
                     text_or_empty(b.rider_texture), text_or_empty(b.bike_texture),
                     text_or_empty(b.wheel_texture), text_or_empty(b.helmet_texture),
                     text_or_empty(b.number), text_or_empty(b.name)) > 0;
  }
  return ok;
}

bool demo_block_write(DataFile* file, uint32_t* chain, int32_t tick, int32_t type, const void* body,
                      uint32_t length) {
  uint8_t head[DEMO_BLOCK_HEADER_BYTES];
  // The stored length is XORed with the previous block's length, e.g. lengths 100 then 40 are
  // stored as 100 and 76, since the chain starts at 0.
  le32_write(head, length ^ *chain);
  le32_write(head + 4, (uint32_t)tick);
  head[8] = (uint8_t)type;
  *chain = length;
  return data_write(file, head, sizeof head) == sizeof head &&
         (length == 0 || data_write(file, body, length) == length);
}

// ---------------------------------------------------------------- recorder

bool demo_record_start() {
  DemoRecorder& r = demo_recorder;
  // A recording already running gets a final snapshot and is closed, which may rename it, before
  // the new file opens.
  if (r.file) {
    demo_record_tick(true);
    demo_record_stop();
  }
  char* path;
  // Practice overwrites one lastlap file per track and skips the backup rotation.
  if (run_options.practice) {
    if (!track.name) return false;
    path = join("@", track.name, "/lastlap.rtdemo");
  } else {
    // Rotation must come before opening, because opening with "wb" truncates the default demo.
    rotate_backups();
    path = mem_strdup(DEMO_DEFAULT_PATH);
  }
  if (!path) fatal_out_of_memory();
  r.file = data_open(path, "wb");
  if (!r.file) {
    log_printf("Can't record demo '%s'\n", path);
    mem_free(path);
    return false;
  }
  mem_free(path);

  DemoHeader header;
  memset(&header, 0, sizeof header);
  header.version = DEMO_VERSION;
  header.time_limit = race_session.length.time_limit;
  header.extra_laps = race_session.length.extra_laps;
  header.start_tick = race_session.length.start_tick;
  header.track = track.name;
  // r.slots maps each header index to its program slot and is rebuilt for every recording.
  r.slot_count = 0;
  for (int32_t s = 0; s < MAX_BIKES; s++) {
    if (!slot_recorded(s)) continue;
    const Bike* bike = program.slots[s].bike;
    DemoBikeInfo& b = header.bikes[r.slot_count];
    b.model = bike->info.name;
    const BikeInfo& info = bike->info;
    b.rider_texture = chosen_look(bike->texture_names[TEXTURE_RIDER], info.default_rider_texture);
    b.bike_texture = chosen_look(bike->texture_names[TEXTURE_BIKE], info.default_bike_texture);
    b.wheel_texture = chosen_look(bike->texture_names[TEXTURE_WHEEL], info.default_wheel_texture);
    b.helmet_texture = chosen_look(bike->texture_names[TEXTURE_HELMET], info.default_head_texture);
    b.number = bike->number_text;
    b.name = rider_name(s);
    r.slots[r.slot_count++] = s;
  }
  header.bike_count = r.slot_count;
  // A new file restarts the chain, so its first block stores its length unchanged.
  r.chain = 0;
  if (!demo_header_write(r.file, &header) || !data_flush(r.file)) {
    log_printf("Demo header could not be written\n");
    data_close(r.file);
    // Clearing the file makes every other recorder call return early.
    r.file = nullptr;
    r.slot_count = 0;
    return false;
  }
  return true;
}

void demo_record_tick(bool final) {
  DemoRecorder& r = demo_recorder;
  if (!r.file) return;
  int32_t tick = program.tick;
  // Every fourth tick, and on the final call, local riders and robots are sampled into their
  // histories.
  if (final || tick % 4 == 0) {
    for (int32_t s = 0; s < MAX_BIKES; s++) {
      const BikeSlot& slot = program.slots[s];
      if (slot.bike && (slot.kind == LOCAL_RIDER || slot.kind == ROBOT))
        add_state_to_history(s, bike_state_pack(slot.bike), tick);
    }
  }
  // Every sixteenth tick a block is written, e.g. tick 32 both samples and writes.
  if (final || tick % 16 == 0) write_states_block();
}

void demo_record_flush() {
  if (demo_recorder.file) write_states_block();
}

void demo_record_stop() {
  DemoRecorder& r = demo_recorder;
  if (!r.file) return;
  // The rename needs a successful close as well as a pending name.
  bool whole = data_close(r.file);
  r.file = nullptr;
  r.slot_count = 0;
  if (whole && r.pending_name[0]) {
    char* to = join("@demos/", r.pending_name);
    if (!to) fatal_out_of_memory();
    if (!data_replace(DEMO_DEFAULT_PATH, to)) log_printf("Could not rename the demo to '%s'\n", to);
    mem_free(to);
  }
  // The name is cleared in every case so it cannot carry over to the next recording.
  r.pending_name[0] = 0;
}

void demo_message(const char* text) {
  DemoRecorder& r = demo_recorder;
  if (!r.file || !text) return;
  // The block body is the text without its terminator.
  if (!demo_block_write(r.file, &r.chain, program.tick, DEMO_BLOCK_MESSAGE, text,
                        (uint32_t)strlen(text)))
    log_printf("Demo block could not be written\n");
}

const char* demo_name_command(const char* argument) {
  static const char* const EXTENSION = ".rtdemo";
  const char* reply;
  if (run_options.practice || !demo_recorder.file) {
    reply = "Not currently recording a demo";
  } else {
    // Only the first whitespace-separated word is used; the rest of the argument is ignored.
    const char* p = argument ? argument : "";
    while (*p && isspace((unsigned char)*p)) p++;
    size_t length = 0;
    while (p[length] && !isspace((unsigned char)p[length])) length++;
    // An empty name returns null and prints nothing.
    if (length == 0) return nullptr;
    // The 8 leaves room for the seven characters of ".rtdemo" and the terminator.
    if (length + 8 > (size_t)DEMO_LINE_CHARS) {
      reply = "Name too long";
    } else {
      char name[DEMO_LINE_CHARS];
      memcpy(name, p, length);
      name[length] = 0;
      size_t ext = strlen(EXTENSION);
      // "race" becomes "race.rtdemo", and "race.rtdemo" stays as it is.
      if (length < ext || strcmp(name + length - ext, EXTENSION) != 0)
        memcpy(name + length, EXTENSION, ext + 1);
      // The name stays a file of the demos folder.
      if (strchr(name, '/')) {
        reply = "Invalid demo name";
      } else {
        // The name is only stored here; demo_record_stop applies it when it closes the file.
        memcpy(demo_recorder.pending_name, name, strlen(name) + 1);
        reply = "Demo name updated";
      }
    }
  }
  // The reply is both printed and returned.
  print_message(reply);
  return reply;
}
