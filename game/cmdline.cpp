// The command-line option table.
#include "game/cmdline.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/config.h"
#include "core/files.h"
#include "core/program.h"
#include "platform/log.h"

namespace {

// Only parse_command_line reads the kind, to decide whether an option takes a value; the
// conversion itself is chosen per option in apply_option. The "%d" and "%f" kinds reject text
// through sscanf, while the lax kind goes through atoi.
enum ValueKind {
  NONE,      // flag
  INT,       // "%d", "Bad arg" when it does not convert
  REAL,      // "%f", "Bad arg" when it does not convert
  INT_LAX,   // decimal text, no check
  TEXT,      // any text
  OPTIONAL,  // takes a following value when one is there ("--bikes")
};

// One id per option_table row; apply_option switches on it and handles each enumerator.
enum OptionId {
  OPT_FUGLY,
  OPT_NOSOUND,
  OPT_NOVERTEXARRAYS,
  OPT_LEARN,
  OPT_NOLEARN,
  OPT_NOMMX,
  OPT_DEBUG,
  OPT_SUPER_DEBUG,
  OPT_PRACTICE,
  OPT_WARP,
  OPT_TEXTURE_DETAIL,
  OPT_GROUND_TEXTURE_DETAIL,
  OPT_ROOSTFREQUENCY,
  OPT_ERODE,
  OPT_DETAIL,
  OPT_MAX_DETAIL_DISTANCE,
  OPT_LOD_SCALE,
  OPT_LOD_BIAS,
  OPT_LOCK_FPS,
  OPT_FAKE_LAG,
  OPT_FAKE_LOSS,
  OPT_RECORD_AUDIO,
  OPT_RECORD_VIDEO,
  OPT_ROTATE_LINEUP,
  OPT_EDITOR,
  OPT_HIDDEN_PAUSE,
  OPT_HIDDEN_HUD,
  OPT_BIKES,
  OPT_WIDTH,
  OPT_HEIGHT,
  OPT_DEPTH,
  OPT_ZDEPTH,
  OPT_DRAW_FPS,
  OPT_DRAW_TIME,
  OPT_DRAW_PING,
  OPT_DRAW_SPEED,
  OPT_DRAW_RENDER_STATS,
  OPT_ACCURATE_SKIP,
  OPT_TRACK,
  OPT_CONNECT,
  OPT_PASSWORD,
  OPT_CHASE_CENTER,
  OPT_OPEN_HOME,
  OPT_GLFINISH,
  OPT_PRINT_ORIENTATION,
  OPT_HEADLESS,
  OPT_TICKS,
  OPT_INPUT_SCRIPT,
  OPT_LINEUP,
};

// print_usage reads argument and help only; parsing uses name, kind and id.
struct OptionRow {
  const char* name;
  ValueKind kind;
  OptionId id;
  const char* argument;  // shown by --help ("" for none)
  const char* help;      // one line for --help
};

// Matched in this order.
const OptionRow option_table[] = {
    {"--fugly", NONE, OPT_FUGLY, "", "flat shading for the whole run"},
    {"--nosound", NONE, OPT_NOSOUND, "", "do not open the audio device"},
    {"--novertexarrays", NONE, OPT_NOVERTEXARRAYS, "", "render without vertex arrays"},
    {"--learn", NONE, OPT_LEARN, "", "robot line learning on"},
    {"--nolearn", NONE, OPT_NOLEARN, "", "robot line learning off"},
    {"--nommx", NONE, OPT_NOMMX, "", "treat the processor as having no MMX"},
    {"--debug", NONE, OPT_DEBUG, "", "extra log lines (debug level 1)"},
    {"--super-debug", NONE, OPT_SUPER_DEBUG, "", "even more log lines (debug level 2)"},
    {"--practice", NONE, OPT_PRACTICE, "", "practice mode (lap ghosts)"},
    {"--warp", NONE, OPT_WARP, "", "race offline races back to back at 100 ticks a frame"},
    {"--texture-detail", INT, OPT_TEXTURE_DETAIL, "N",
     "mip levels skipped for model and ground textures (0..4)"},
    {"--ground-texture-detail", INT, OPT_GROUND_TEXTURE_DETAIL, "N",
     "mip levels skipped for ground textures (0..4)"},
    {"--roostfrequency", INT, OPT_ROOSTFREQUENCY, "N", "roost particle rate (0..1000)"},
    {"--erode", REAL, OPT_ERODE, "X", "terrain erosion strength (0..100, 0 = off)"},
    {"--detail", REAL, OPT_DETAIL, "X", "terrain geometric detail"},
    {"--max-detail-distance", REAL, OPT_MAX_DETAIL_DISTANCE, "X",
     "terrain detail distance (fade-out at X + 5)"},
    {"--lod-scale", REAL, OPT_LOD_SCALE, "X", "model level-of-detail scale"},
    {"--lod-bias", REAL, OPT_LOD_BIAS, "X", "model level-of-detail bias"},
    {"--lock-fps", REAL, OPT_LOCK_FPS, "R",
     "offline: exactly R frames a second, each 1/R s of simulation"},
    {"--fake-lag", REAL, OPT_FAKE_LAG, "MS",
     "artificial network delay in milliseconds (up to 1000)"},
    {"--fake-loss", INT, OPT_FAKE_LOSS, "PERCENT", "artificial packet loss (0..100)"},
    {"--record-audio", TEXT, OPT_RECORD_AUDIO, "FILE",
     "append each tick's sound (8-bit stereo, 88320 Hz) to FILE"},
    {"--record-video", NONE, OPT_RECORD_VIDEO, "",
     "write every drawn frame to standard output as a PPM image"},
    {"--rotate-lineup", INT, OPT_ROTATE_LINEUP, "N",
     "rotate the line-up by N slots after each race"},
    {"--editor", NONE, OPT_EDITOR, "", "add the track editor to the Tab cycle"},
    {"--hidden-pause", NONE, OPT_HIDDEN_PAUSE, "", "do not draw the \"Paused\" text"},
    {"--hidden-hud", NONE, OPT_HIDDEN_HUD, "", "draw no HUD"},
    {"--bikes", OPTIONAL, OPT_BIKES, "", "no effect (kept for old scripts)"},
    {"--width", INT_LAX, OPT_WIDTH, "N", "window width"},
    {"--height", INT_LAX, OPT_HEIGHT, "N", "window height"},
    {"--depth", INT_LAX, OPT_DEPTH, "N", "colour depth in bits (default 16)"},
    {"--zdepth", INT_LAX, OPT_ZDEPTH, "N", "depth-buffer bits (default 16)"},
    {"--draw-fps", INT_LAX, OPT_DRAW_FPS, "N", "HUD frame-rate display"},
    {"--draw-time", INT_LAX, OPT_DRAW_TIME, "N", "HUD clock display"},
    {"--draw-ping", INT_LAX, OPT_DRAW_PING, "N", "HUD ping display"},
    {"--draw-speed", INT_LAX, OPT_DRAW_SPEED, "N", "HUD speed display"},
    {"--draw-render-stats", INT_LAX, OPT_DRAW_RENDER_STATS, "N", "HUD render statistics"},
    {"--accurate-skip", NONE, OPT_ACCURATE_SKIP, "",
     "demo skip forward runs ticks instead of seeking"},
    {"--track", TEXT, OPT_TRACK, "NAME", "start a session on this track"},
    {"--connect", TEXT, OPT_CONNECT, "SERVER", "connect to a race server at start-up"},
    {"--password", TEXT, OPT_PASSWORD, "TEXT", "password sent when connecting"},
    {"--chase-center", TEXT, OPT_CHASE_CENTER, "X,Y,Z",
     "point on the viewed bike that the chase camera circles"},
    {"--open-home", NONE, OPT_OPEN_HOME, "",
     "open the home directory in the file browser and exit"},
    {"--glfinish", NONE, OPT_GLFINISH, "", "call glFinish after each frame"},
    {"--print-orientation", NONE, OPT_PRINT_ORIENTATION, "",
     "log the bike camera's orientation each frame"},
    {"--headless", NONE, OPT_HEADLESS, "", "no window, no GL, no audio; a virtual clock"},
    {"--ticks", INT, OPT_TICKS, "N", "quit through the normal shutdown after N simulation ticks"},
    {"--input-script", TEXT, OPT_INPUT_SCRIPT, "FILE", "(with --headless) input events from FILE"},
    {"--lineup", TEXT, OPT_LINEUP, "CODES",
     "with --track: race straight away with these line-up codes"},
};

// A NaN fails both comparisons in clamp_real and comes back unchanged, so "--erode nan" stores
// NaN.
int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
double clamp_real(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

// Matches "--name" or "--name=value"; sets *inline_value for the latter.
bool option_matches(const char* arg, const char* name, const char** inline_value) {
  // With name "--width": "--width" matches with no inline value, "--width=800" matches with "800",
  // and "--widthx" does not match, so a name never matches a longer option that begins with it.
  size_t n = strlen(name);
  if (strncmp(arg, name, n) != 0) return false;
  if (arg[n] == 0) {
    *inline_value = nullptr;
    return true;
  }
  if (arg[n] == '=') {
    *inline_value = arg + n + 1;
    return true;
  }
  return false;
}

// "--lineup CODES": comma-separated line-up codes for slots 0, 1, ...; at
// least one and at most one per slot, each a decimal integer.
bool parse_lineup(const char* value) {
  // Codes are gathered here first, so run_options is left untouched when any part of the text is
  // rejected.
  int32_t codes[MAX_BIKES];
  int32_t n = 0;
  const char* p = value;
  while (true) {
    char* end = nullptr;
    long code = strtol(p, &end, 10);
    // end == p catches an empty code, as in "3,,4" or a trailing comma in "3,". The range check
    // keeps the value within int32_t. n >= MAX_BIKES rejects more codes than there are slots.
    if (end == p || code < -2147483647L || code > 2147483647L || n >= MAX_BIKES) return false;
    codes[n++] = (int32_t)code;
    if (*end == 0) break;
    if (*end != ',') return false;
    p = end + 1;
  }
  // Slots past the last code read 0; for "3,-1,7" the first three slots hold 3, -1 and 7 and
  // lineup_count is 3.
  memset(run_options.lineup, 0, sizeof run_options.lineup);
  memcpy(run_options.lineup, codes, sizeof(int32_t) * n);
  run_options.lineup_count = n;
  return true;
}

// Applies one option with its value; false means "Bad arg".
bool apply_option(OptionId id, const char* value) {
  // An empty value makes sscanf return EOF rather than 1, so "--erode=" and a valueless numeric
  // option both come back as "Bad arg".
  int i = 0;
  double d = 0;
  switch (id) {
    case OPT_FUGLY: run_options.fugly = true; return true;
    case OPT_NOSOUND: run_options.no_sound = true; return true;
    case OPT_NOVERTEXARRAYS: run_options.no_vertex_arrays = true; return true;
    case OPT_LEARN: run_options.learn = 1; return true;
    case OPT_NOLEARN: run_options.learn = 0; return true;
    case OPT_NOMMX:
      // Every processor this runs on has MMX.
      run_options.no_mmx = true;
      // The flag is still recorded in run_options even though only a log line shows it.
      log_printf("Ignoring MMX\n");
      return true;
    case OPT_DEBUG: debug_level = 1; return true;
    case OPT_SUPER_DEBUG: debug_level = 2; return true;
    case OPT_PRACTICE: run_options.practice = true; return true;
    case OPT_WARP: run_options.warp = true; return true;
    case OPT_TEXTURE_DETAIL:
      if (sscanf(value, "%d", &i) != 1) return false;
      // The order on the command line matters here: "--texture-detail 3 --ground-texture-detail 1"
      // leaves model 3 and ground 1, but the reverse order leaves both at 3.
      derived.model_levels_skipped = derived.ground_levels_skipped = clamp_int(i, 0, 4);
      return true;
    case OPT_GROUND_TEXTURE_DETAIL:
      if (sscanf(value, "%d", &i) != 1) return false;
      derived.ground_levels_skipped = clamp_int(i, 0, 4);
      return true;
    case OPT_ROOSTFREQUENCY:
      if (sscanf(value, "%d", &i) != 1) return false;
      derived.roost_rate = clamp_int(i, 0, 1000);
      return true;
    case OPT_ERODE:
      if (sscanf(value, "%lf", &d) != 1) return false;
      run_options.erode = clamp_real(d, 0, 100);
      return true;
    case OPT_DETAIL:
      if (sscanf(value, "%lf", &d) != 1) return false;
      derived.terrain_detail = d;
      return true;
    case OPT_MAX_DETAIL_DISTANCE:
      if (sscanf(value, "%lf", &d) != 1) return false;
      run_options.max_detail_distance = d;
      // The fade distance always trails by 5, so 40 gives 45.
      run_options.detail_fade_distance = d + 5;
      return true;
    case OPT_LOD_SCALE:
      if (sscanf(value, "%lf", &d) != 1) return false;
      // The lower bound keeps the scale above zero, so it never reaches zero or goes negative.
      derived.lod_scale = clamp_real(d, 0.000001, 1000000);
      return true;
    case OPT_LOD_BIAS:
      if (sscanf(value, "%lf", &d) != 1) return false;
      derived.lod_bias = d;
      return true;
    case OPT_LOCK_FPS:
      if (sscanf(value, "%lf", &d) != 1) return false;
      run_options.lock_fps = d;
      return true;
    case OPT_FAKE_LAG:
      if (sscanf(value, "%lf", &d) != 1) return false;
      // Milliseconds become seconds capped at one: 250 gives 0.25, and 5000 gives 1.
      run_options.fake_lag = clamp_real(d * 0.001, 0, 1);
      return true;
    case OPT_FAKE_LOSS:
      if (sscanf(value, "%d", &i) != 1) return false;
      run_options.fake_loss = clamp_int(i, 0, 100);
      return true;
    case OPT_RECORD_AUDIO: run_options.record_audio = intern_string(value); return true;
    case OPT_RECORD_VIDEO: run_options.record_video = true; return true;
    case OPT_ROTATE_LINEUP:
      if (sscanf(value, "%d", &i) != 1) return false;
      run_options.rotate_lineup = i;
      return true;
    case OPT_EDITOR: run_options.editor = true; return true;
    case OPT_HIDDEN_PAUSE: run_options.show_pause_text = false; return true;
    case OPT_HIDDEN_HUD: run_options.show_hud = false; return true;
    case OPT_BIKES: fputs("--bikes doesn't do anything anymore\n", stderr); return true;
    // atoi never fails, so "abc" sets 0 and "800x" sets 800, and none of these lax options ever
    // returns "Bad arg".
    case OPT_WIDTH: settings.xres = atoi(value); return true;
    case OPT_HEIGHT: settings.yres = atoi(value); return true;
    case OPT_DEPTH: run_options.color_depth = atoi(value); return true;
    case OPT_ZDEPTH: run_options.depth_bits = atoi(value); return true;
    case OPT_DRAW_FPS: settings.draw_fps = atoi(value); return true;
    case OPT_DRAW_TIME: settings.draw_time = atoi(value); return true;
    case OPT_DRAW_PING: settings.draw_ping = atoi(value); return true;
    case OPT_DRAW_SPEED: settings.draw_speed = atoi(value); return true;
    case OPT_DRAW_RENDER_STATS: run_options.draw_render_stats = atoi(value); return true;
    case OPT_ACCURATE_SKIP: run_options.accurate_skip = true; return true;
    case OPT_TRACK: run_options.track = intern_string(value); return true;
    case OPT_CONNECT: {
      const char* name = value;
      // An optional 8-character scheme prefix is dropped first, so the stored server and the
      // history entry get the same bare name either way.
      if (strncmp(name, "rutmoto:", 8) == 0) name += 8;
      run_options.connect = intern_string(name);
      server_history_push(name);
      return true;
    }
    case OPT_PASSWORD: run_options.password = intern_string(value); return true;
    case OPT_CHASE_CENTER: {
      double c[3];
      // The value must be three comma-separated numbers, such as "0,1.2,-0.5"; run_options is
      // changed only when all three parse.
      if (sscanf(value, "%lf,%lf,%lf", &c[0], &c[1], &c[2]) != 3) return false;
      memcpy(run_options.chase_center, c, sizeof c);
      return true;
    }
    // parse_command_line checks for this id after applying it and opens the folder there.
    case OPT_OPEN_HOME: return true;  // handled by the caller
    case OPT_GLFINISH: run_options.glfinish = true; return true;
    case OPT_PRINT_ORIENTATION: run_options.print_orientation = true; return true;
    case OPT_HEADLESS: run_options.headless = true; return true;
    case OPT_TICKS:
      // Unlike "--rotate-lineup", a negative count is rejected here.
      if (sscanf(value, "%d", &i) != 1 || i < 0) return false;
      run_options.ticks = i;
      return true;
    case OPT_INPUT_SCRIPT: run_options.input_script = intern_string(value); return true;
    case OPT_LINEUP: return parse_lineup(value);
  }
  // Reached only for an id outside the enumeration.
  return false;
}

}  // namespace

// Matching is exact, so "--headless=1" is not found. Scanning starts after the program name and
// stops at "--", so file names never count. An option's value that spells the option is found too.
bool command_line_has(int argc, const char* const* argv, const char* option) {
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) return false;
    if (strcmp(argv[i], option) == 0) return true;
  }
  return false;
}

// Stops at the first problem with a message in error, and returns the exit-OK result early only
// for "--open-home".
CommandLineResult parse_command_line(int argc, const char* const* argv, char* error,
                                     int error_size) {
  bool options_done = false;
  int files = 0;
  error[0] = 0;
  for (int a = 1; a < argc; a++) {
    const char* arg = argv[a];
    // Only the first "--" switches modes; a later "--" is taken as a file name.
    if (!options_done && strcmp(arg, "--") == 0) {
      options_done = true;
      continue;
    }
    // Any argument not starting with '-' is the demo file. A lone "-" goes on to option matching
    // and is reported as a bad option.
    if (options_done || arg[0] != '-') {
      if (++files > 1) {
        snprintf(error, (size_t)error_size, "Too many files!\n");
        return COMMAND_LINE_EXIT_ERROR;
      }
      run_options.demo_file = intern_string(arg);
      continue;
    }
    const OptionRow* option = nullptr;
    const char* value = nullptr;
    // The first row whose name matches wins, and value receives any "=value" part.
    for (const OptionRow& s : option_table) {
      if (option_matches(arg, s.name, &value)) {
        option = &s;
        break;
      }
    }
    if (!option) {
      snprintf(error, (size_t)error_size, "bad option '%s'\n", arg);
      return COMMAND_LINE_EXIT_ERROR;
    }
    // A flag drops any inline value, so "--debug=5" acts as "--debug".
    if (option->kind == NONE) {
      value = nullptr;
    } else if (!value) {
      bool next_is_value = a + 1 < argc;
      // Only the optional kind looks at the next argument first: "--bikes 4" consumes "4" but
      // "--bikes --debug" leaves "--debug" to be parsed. Other kinds take it regardless, so
      // "--track --debug" names a track "--debug".
      if (option->kind == OPTIONAL && next_is_value && argv[a + 1][0] == '-') next_is_value = false;
      if (next_is_value) {
        value = argv[++a];
      } else if (option->kind != OPTIONAL) {
        // An option that needs a value but is the last argument.
        snprintf(error, (size_t)error_size, "Bad arg for %s\n", option->name);
        return COMMAND_LINE_EXIT_ERROR;
      }
    }
    // An optional option with no value, like a final "--bikes", is applied with the empty string.
    if (!apply_option(option->id, value ? value : "")) {
      snprintf(error, (size_t)error_size, "Bad arg for %s\n", option->name);
      return COMMAND_LINE_EXIT_ERROR;
    }
    if (option->id == OPT_OPEN_HOME) {
      // Parsing ends here, so no arguments after "--open-home" are read or applied.
      open_home_folder();
      return COMMAND_LINE_EXIT_OK;
    }
  }
  return COMMAND_LINE_OK;
}

void print_usage(FILE* out) {
  fputs(
      "Usage: rutmoto [options] [demo file]\n"
      "A motocross riding simulator. Without options it opens on the title view;\n"
      "a demo file named on the command line is played.\n\nOptions:\n",
      out);
  for (const OptionRow& row : option_table) {
    char left[64];
    // The left column reads "--width N" or just "--fugly". It is padded to 32 characters below and
    // cut at 63 by the buffer.
    snprintf(left, sizeof left, "%s%s%s", row.name, row.argument[0] ? " " : "", row.argument);
    fprintf(out, "  %-32s %s\n", left, row.help);
  }
  // These three are not in option_table, so parse_command_line would report "--help" and
  // "--version" as bad options.
  fputs(
      "  --help                           print this text and exit\n"
      "  --version                        print the version line and exit\n"
      "  --                               later arguments are file names\n"
      "\nEnvironment:\n"
      "  RT_HOME             the game-data directory (default: the program's folder)\n"
      "  XDG_DATA_HOME       the home directory is $XDG_DATA_HOME/Rutmoto/\n"
      "                      (default ~/.local/share/Rutmoto/)\n"
      "  RT_CHECK_ALLOC      when set, track allocations and list leaks at exit\n"
      "  VOLG_LOGFILE        the log file (default lastlog.txt in the home directory;\n"
      "                      \">>name\" appends)\n"
      "  VOLG_LOGFILE_FLAGS  the log file's open mode\n"
      "  VOLG_OPTIONS        platform options, e.g. [sound-rate:44100][threaded:yes]\n",
      out);
}

void print_version(FILE* out) { fprintf(out, "Rutmoto version %s\n", build_text()); }

int32_t command_line_option_count() { return (int32_t)RT_ARRAY_COUNT(option_table); }

// Returns null for any index outside the table.
const char* command_line_option_name(int32_t index) {
  return index >= 0 && index < command_line_option_count() ? option_table[index].name : nullptr;
}
