// Reading and writing the "config" file and bike set-up files, the setters
// with their value rules, the presets and the derived run-time values.
#include "core/config.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/files.h"
#include "core/mem.h"
#include "core/messages.h"

// Interned name from config_set_selected_track; when set, write_key writes it as "track" in
// preference to settings.track, and settings_init_defaults clears it.
static const char* selected_track;
// Called by bike_set after the bike choice takes a name, with the chosen option's text; nullptr
// means no call.
static void (*bike_hook)(const char* bike_name);

// ---------------------------------------------------------------- conversions

// "%d" reading: leading white space, optional sign, decimal digits; text after
// the number is ignored. Values beyond 32 bits saturate.
static bool parse_int(const char* text, int32_t* out) {
  char* end = nullptr;
  errno = 0;
  // Text with no digits returns false and leaves *out as it was; "5000000000" stores INT32_MAX,
  // since the long long is clamped to 32 bits below.
  long long v = strtoll(text, &end, 10);
  if (end == text) return false;
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  *out = (int32_t)v;
  return true;
}

// "%f" reading. Not-a-number does not count as a conversion, so a setting
// never holds one; infinities are clamped by the caller.
static bool parse_real(const char* text, double* out) {
  char* end = nullptr;
  // strtod accepts "inf", which passes here and is bounded by clamp_real later; "nan" is refused,
  // so the old value stays.
  double v = strtod(text, &end);
  if (end == text || std::isnan(v)) return false;
  *out = v;
  return true;
}

// lo is tested before hi, so clamp_real(12, 0, 10) gives 10 and clamp_real(-inf, 0, 5) gives 0.
static double clamp_real(double v, double lo, double hi) {
  if (!(v >= lo)) return lo;  // also catches NaN
  if (v > hi) return hi;
  return v;
}

// ---------------------------------------------------------------- setters

void number_assign(NumberSetting* s, double value) { s->value = clamp_real(value, s->min, s->max); }

// Text that does not parse leaves the value unchanged; parsed text is clamped and still counts as
// success, so "150" on a 0..100 setting stores 100 and returns true.
bool number_set(NumberSetting* s, const char* text) {
  double v;
  if (!text || !parse_real(text, &v)) return false;
  number_assign(s, v);
  return true;
}

// Matching is exact and case-sensitive. On no match the index stays; with keep_unknown, text of 1
// to 126 characters is interned and becomes the setting's text, yet the call still returns false.
bool choice_set(ChoiceSetting* s, const char* text) {
  if (!text) return false;
  for (int32_t i = 0; i < s->count; i++) {
    if (strcmp(s->options[i], text) == 0) {
      choice_select(s, i);
      return true;
    }
  }
  // Kept as it stands (one line of the file, not overlong).
  if (s->keep_unknown && text[0] && strlen(text) < (size_t)MAX_KEPT_CHOICE_LENGTH)
    s->unknown = intern_string(text);
  return false;
}

// A kept unknown value wins over the index; an out-of-range index or a missing list gives "".
const char* choice_text(const ChoiceSetting* s) {
  if (s->unknown) return s->unknown;
  if (!s->options || s->index < 0 || s->index >= s->count) return "";
  return s->options[s->index];
}

void choice_select(ChoiceSetting* s, int32_t index) {
  s->unknown = nullptr;
  // Index -3 becomes 0, index 9 with four options becomes 3, and an empty list gives 0.
  s->index = index < 0 || s->count <= 0 ? 0 : index >= s->count ? s->count - 1 : index;
}

void choice_set_options(ChoiceSetting* s, const char* const* options, int32_t count) {
  // The text chosen before the change: the kept unknown value if any, else the current option when
  // the index is valid.
  const char* old = s->unknown                                             ? s->unknown
                    : (s->options && s->index >= 0 && s->index < s->count) ? s->options[s->index]
                                                                           : nullptr;
  int32_t index = 0;
  if (count < 0 || !options) count = 0;
  for (int32_t i = 0; old && i < count; i++) {
    if (strcmp(options[i], old) == 0) {
      index = i;
      break;
    }
  }
  // The loop leaves index 0 both for a match at 0 and for no match, so the match is checked again
  // here. When an unknown value is not in the new list, unknown stays set and remains the
  // setting's text.
  bool found = old && index < count && strcmp(options[index], old) == 0;
  if (found) s->unknown = nullptr;
  // An empty list is stored as nullptr with count 0, which choice_text reports as "".
  s->options = count ? options : nullptr;
  s->count = count;
  s->index = index;
}

// Copies at most max_length characters; a line break ends the text so the
// file keeps one value per line.
void text_set(TextSetting* s, const char* text) {
  // n never exceeds max_length, so the terminator at text[max_length] fits the buffer of
  // max_length + 1; a nullptr text empties the buffer.
  if (!s->text) return;
  int32_t n = 0;
  if (text) {
    while (n < s->max_length && text[n] && text[n] != '\n' && text[n] != '\r') n++;
    memcpy(s->text, text, (size_t)n);
  }
  s->text[n] = '\0';
}

// Interned copy of a name up to its first line break, at most
// BINDING_NAME_MAX characters (device, key and axis names are far shorter);
// nullptr when empty.
static const char* binding_name(const char* text) {
  char name[BINDING_NAME_MAX + 1];
  // "Joystick1.axis[1]\r\n" becomes "Joystick1.axis[1]"; an empty name gives nullptr, which makes
  // binding_set return false.
  size_t n = strcspn(text, "\r\n");
  if (n > (size_t)BINDING_NAME_MAX) n = BINDING_NAME_MAX;
  if (n == 0) return nullptr;
  memcpy(name, text, n);
  name[n] = '\0';
  return intern_string(name);
}

bool binding_set(KeyBinding* b, const char* value) {
  // Any open axis is closed and every field reset before parsing, so a value that fails to parse
  // leaves the binding unbound rather than half the old one.
  if (axis_valid(b->axis)) axis_close(b->axis);
  b->key_name = nullptr;
  b->key_code = 0;
  b->axis_name = nullptr;
  b->axis = AXIS_NONE;
  b->low = 0;
  b->high = 1;
  b->value = 0;
  if (!value) return false;
  while (isspace((unsigned char)*value)) value++;

  const char* close = strchr(value, ')');
  float low, high;
  // The axis form "(low,high)name" needs a ')' and two finite numbers;
  // "(0.1,0.9)Joystick1.axis[1]" sets low 0.1, high 0.9 and the name after ')'. Otherwise the
  // whole text, '(' included, is tried as a key name.
  if (value[0] == '(' && close && sscanf(value, "(%f,%f)", &low, &high) == 2 &&
      std::isfinite(low) && std::isfinite(high)) {
    b->low = low;
    b->high = high;
    b->axis_name = binding_name(close + 1);
    return b->axis_name != nullptr;
  }
  // The "(k)" prefix is optional: a bare "x" is also read as a key name.
  if (strncmp(value, "(k)", 3) == 0) value += 3;
  b->key_name = binding_name(value);
  return b->key_name != nullptr;
}

void binding_format(const KeyBinding* b, char* out, int32_t size) {
  if (size <= 0) return;
  out[0] = '\0';
  // A key name takes precedence over an axis name; snprintf cuts the text to size.
  if (b->key_name && b->key_name[0]) {
    snprintf(out, (size_t)size, "(k)%s", b->key_name);
  } else if (b->axis_name && b->axis_name[0]) {
    snprintf(out, (size_t)size, "(%f,%f)%s", (double)b->low, (double)b->high, b->axis_name);
  }
}

// ---------------------------------------------------------------- defaults

static void key_init(const ConfigKey& k) {
  switch (k.kind) {
    case CONFIG_INT: *k.integer = (int32_t)k.def; break;
    case CONFIG_TRACK: settings.track = intern_string(DEFAULT_TRACK); break;
    case CONFIG_CHOICE: {
      ChoiceSetting* s = k.choice;
      s->label = k.label;
      s->options = k.options;
      // A key without a fixed list starts empty; its run-time list is set later with
      // choice_set_options. A nullptr def_text leaves the first option chosen.
      s->count = k.options ? k.option_count : 0;
      s->index = 0;
      s->keep_unknown = k.keep_unknown;
      s->unknown = nullptr;
      if (k.def_text) choice_set(s, k.def_text);
      break;
    }
    case CONFIG_NUMBER: {
      NumberSetting* s = k.number;
      s->label = k.label;
      s->min = k.min;
      s->max = k.max;
      s->step = k.step;
      s->value = k.def;
      break;
    }
    case CONFIG_TEXT:
      k.text->label = k.label;
      k.text->max_length = k.max_length;
      k.text->text = k.buffer;
      text_set(k.text, k.def_text);
      break;
    case CONFIG_MAP_SCALE: settings.map_scale = (float)k.def; break;
    // Labels "Gate 1" to "Gate 40" are written into gate_labels, and each slot takes def_text
    // through choice_set.
    case CONFIG_SLOTS:
      for (int32_t i = 0; i < GATE_SLOT_COUNT; i++) {
        snprintf(gate_labels[i], sizeof gate_labels[i], "Gate %d", (int)(i + 1));
        ChoiceSetting* s = &settings.slots[i];
        s->label = gate_labels[i];
        s->options = k.options;
        s->count = k.option_count;
        s->index = 0;
        choice_set(s, k.def_text);
      }
      break;
    // Set-up settings get their defaults through the same routine, one SETUP_KEYS entry at a time.
    case CONFIG_SETUP:
      for (int32_t i = 0; i < SETUP_KEY_COUNT; i++) key_init(SETUP_KEYS[i]);
      break;
    // Every history entry starts empty, each in its own fixed buffer.
    case CONFIG_HISTORY:
      for (int32_t i = 0; i < SERVER_HISTORY_COUNT; i++) {
        TextSetting* s = &settings.server_name_hist[i];
        s->label = "Server";
        s->max_length = k.max_length;
        s->text = server_history_buffers[i];
        s->text[0] = '\0';
      }
      break;
  }
}

void settings_init_defaults() {
  // Order matters: table defaults first, then the presets overwrite the settings in their rows,
  // and the derived values are computed last from the result.
  for (int32_t i = 0; i < CONFIG_KEY_COUNT; i++) key_init(CONFIG_KEYS[i]);
  for (int32_t i = 0; i < BINDING_COUNT; i++) {
    KeyBinding* b = &settings.bindings[i];
    b->label = BINDING_KEYS[i].label;
    b->axis = AXIS_NONE;  // a fresh record holds no open handle
    binding_set(b, BINDING_KEYS[i].def);
  }
  selected_track = nullptr;
  apply_graphics_preset(0);
  apply_stability_preset(100);
  derive_runtime_settings();
}

void config_set_selected_track(const char* name) {
  // An empty name counts as no selection.
  selected_track = (name && *name) ? intern_string(name) : nullptr;
}

void config_set_bike_hook(void (*hook)(const char* bike_name)) { bike_hook = hook; }

// ---------------------------------------------------------------- set-up keys

static bool bike_set(const char* value) {
  // Older model names are mapped first. A name not in the list returns false before the hook runs;
  // the hook runs before bike_texture is reset, so the reset applies to the rebuilt list.
  value = bike_model_current_name(value);
  if (!value || !choice_set(&settings.bike, value)) return false;
  if (bike_hook) bike_hook(choice_text(&settings.bike));
  choice_select(&settings.bike_texture, 0);
  return true;
}

// Returns true for any matching set-up key even when its value is refused, so config_pair never
// hands a set-up key on to config_key_set.
bool setup_key_set(const char* key, const char* value) {
  for (int32_t i = 0; i < SETUP_KEY_COUNT; i++) {
    const ConfigKey& k = SETUP_KEYS[i];
    if (strcmp(k.key, key) != 0) continue;
    if (k.choice == &settings.bike) {
      bike_set(value);
    } else if (k.kind == CONFIG_CHOICE) {
      choice_set(k.choice, value);
    } else if (k.kind == CONFIG_TEXT) {
      text_set(k.text, value);
    } else if (k.kind == CONFIG_NUMBER) {
      // The aids that follow "stability" in a file override its preset.
      if (number_set(k.number, value) && k.number == &settings.stability)
        apply_stability_preset(settings.stability.value);
    }
    return true;
  }
  return false;
}

// A text value up to its first line break.
static void write_pair(DataFile* file, const char* key, const char* value) {
  // The value is cut at its first line break: "a\nb" is written as "key=a".
  data_printf(file, "%s=%.*s\n", key, (int)strcspn(value, "\r\n"), value);
}

static void write_key(DataFile* file, const ConfigKey& k) {
  switch (k.kind) {
    case CONFIG_INT: data_printf(file, "%s=%d\n", k.key, (int)*k.integer); break;
    case CONFIG_TRACK: {
      // Written name: the selection first, then the track setting, then DEFAULT_TRACK.
      const char* name = selected_track ? selected_track : settings.track;
      write_pair(file, k.key, name ? name : DEFAULT_TRACK);
      break;
    }
    case CONFIG_CHOICE: write_pair(file, k.key, choice_text(k.choice)); break;
    case CONFIG_NUMBER: data_printf(file, "%s=%f\n", k.key, k.number->value); break;
    case CONFIG_TEXT: write_pair(file, k.key, k.text->text ? k.text->text : ""); break;
    case CONFIG_MAP_SCALE: data_printf(file, "%s=%f\n", k.key, (double)settings.map_scale); break;
    case CONFIG_SLOTS:
      for (int32_t i = 0; i < GATE_SLOT_COUNT; i++)
        data_printf(file, "slot%02d=%s\n", (int)i, choice_text(&settings.slots[i]));
      break;
    case CONFIG_SETUP: setup_write(file); break;
    case CONFIG_HISTORY:
      for (int32_t i = 0; i < SERVER_HISTORY_COUNT; i++) {
        const char* text = settings.server_name_hist[i].text;
        data_printf(file, "server_name_hist%02d=%s\n", (int)i, text ? text : "");
      }
      break;
  }
}

void setup_write(DataFile* file) {
  for (int32_t i = 0; i < SETUP_KEY_COUNT; i++) write_key(file, SETUP_KEYS[i]);
}

// ---------------------------------------------------------------- reading

// "<prefix>NN" with exactly two digits below limit; the number or -1.
static int32_t numbered_key(const char* key, const char* prefix, int32_t limit) {
  // ("slot07", "slot", 40) gives 7; "slot7", "slot075" and "slot40" give -1.
  size_t n = strlen(prefix);
  if (strncmp(key, prefix, n) != 0) return -1;
  key += n;
  if (!isdigit((unsigned char)key[0]) || !isdigit((unsigned char)key[1]) || key[2]) return -1;
  int32_t v = (key[0] - '0') * 10 + (key[1] - '0');
  return v < limit ? v : -1;
}

static void config_key_set(const char* key, const char* value) {
  // This key is read and dropped. "use_fbo" maps "Yes" and "No" onto render_texture by index;
  // other values change nothing.
  if (strcmp(key, "ground_texture_distance") == 0) return;
  if (strcmp(key, "use_fbo") == 0) {
    if (strcmp(value, "Yes") == 0) settings.render_texture.index = RENDER_HARDWARE_DIRECT;
    if (strcmp(value, "No") == 0) settings.render_texture.index = RENDER_HARDWARE_COPY;
    return;
  }
  // Numbered keys and bindings are matched before the general table.
  int32_t n = numbered_key(key, "slot", GATE_SLOT_COUNT);
  if (n >= 0) {
    choice_set(&settings.slots[n], value);
    return;
  }
  n = numbered_key(key, "server_name_hist", SERVER_HISTORY_COUNT);
  if (n >= 0) {
    // Values of 127 characters or more are ignored; shorter ones are cut by text_set to the
    // entry's max_length.
    if (strlen(value) < 127) text_set(&settings.server_name_hist[n], value);
    return;
  }
  for (int32_t i = 0; i < BINDING_COUNT; i++) {
    if (strcmp(BINDING_KEYS[i].key, key) == 0) {
      binding_set(&settings.bindings[i], value);
      return;
    }
  }
  for (int32_t i = 0; i < CONFIG_KEY_COUNT; i++) {
    const ConfigKey& k = CONFIG_KEYS[i];
    if (strcmp(k.key, key) != 0) continue;
    switch (k.kind) {
      // A value that does not parse leaves the integer as it was.
      case CONFIG_INT: parse_int(value, k.integer); break;
      case CONFIG_TRACK: {
        // The name runs up to the first line break and must be 1 to 1023 characters; otherwise the
        // track setting is kept.
        size_t n = strcspn(value, "\r\n");
        if (n > 0 && n < 1024) {
          char name[1024];
          memcpy(name, value, n);
          name[n] = '\0';
          settings.track = intern_string(name);
        }
        break;
      }
      case CONFIG_CHOICE: choice_set(k.choice, value); break;
      case CONFIG_NUMBER: number_set(k.number, value); break;
      case CONFIG_TEXT: text_set(k.text, value); break;
      case CONFIG_MAP_SCALE: {
        double v;
        // Map scale uses the key's min and max, as number settings do through number_assign.
        if (parse_real(value, &v)) settings.map_scale = (float)clamp_real(v, k.min, k.max);
        break;
      }
      default: break;
    }
    return;
  }
}

// Reads "key=value" lines into handler. A line longer than the buffer is
// taken by its first part; the rest of it is skipped rather than read as
// lines of its own.
static void read_pairs(DataFile* file, bool (*handler)(const char* key, const char* value)) {
  char line[1024];
  bool continuing = false;
  while (data_read_line(file, line, (int)sizeof line)) {
    size_t len = strlen(line);
    bool skip = continuing;
    // A chunk that fills the buffer (1023 characters) without a newline marks the following chunks
    // as the rest of the same line: a 1500-character line is handled by its first 1023 characters
    // and its remaining 477 are skipped.
    continuing = len == sizeof line - 1 && line[len - 1] != '\n';
    if (skip) continue;
    // Lines without '=' are ignored; the key is the text before the first '=', untrimmed, and the
    // value may hold more '=' signs.
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    char* value = eq + 1;
    size_t vlen = strlen(value);
    while (vlen > 0 && (value[vlen - 1] == '\n' || value[vlen - 1] == '\r')) value[--vlen] = '\0';
    handler(line, value);
  }
}

static bool config_pair(const char* key, const char* value) {
  // Set-up keys are tried first; only names they do not match reach the config table.
  if (!setup_key_set(key, value)) config_key_set(key, value);
  return true;
}

void config_read_from(DataFile* file) {
  if (file) read_pairs(file, config_pair);
}

void config_read() {
  // A file that cannot be opened leaves the settings unchanged.
  DataFile* file = data_open("@config", "r");
  if (!file) return;
  config_read_from(file);
  data_close(file);
}

// ---------------------------------------------------------------- writing

void config_write_to(DataFile* file) {
  for (int32_t i = 0; i < CONFIG_KEY_COUNT; i++) write_key(file, CONFIG_KEYS[i]);
  // Holds "(k)" and a 255-character name, or two %f numbers and a name; bindings with neither key
  // nor axis write no line.
  char text[1100];
  for (int32_t i = 0; i < BINDING_COUNT; i++) {
    binding_format(&settings.bindings[i], text, (int32_t)sizeof text);
    if (text[0]) write_pair(file, BINDING_KEYS[i].key, text);
  }
}

void config_write() {
  DataFile* file = data_open("@config", "w");
  if (!file) return;
  config_write_to(file);
  data_close(file);
}

// ---------------------------------------------------------------- set-up files

static DataFile* setup_open(const char* name, const char* mode) {
  // A nullptr or empty name fails before any path is built; the joined path is freed after the
  // open.
  if (!name || !*name) return nullptr;
  char* path = join("@setups/", name);
  if (!path) return nullptr;
  DataFile* file = data_open(path, mode);
  mem_free(path);
  return file;
}

bool setup_file_read(const char* name) {
  DataFile* file = setup_open(name, "r");
  if (!file) {
    print_message("Error reading setup");
    return false;
  }
  read_pairs(file, setup_key_set);
  data_close(file);
  print_message("Setup updated");
  return true;
}

bool setup_file_write(const char* name) {
  DataFile* file = setup_open(name, "w");
  if (!file) {
    print_message("Error writing setup");
    return false;
  }
  setup_write(file);
  // Data may be written at close, so a failed close is reported as a write error.
  if (!data_close(file)) {
    print_message("Error writing setup");
    return false;
  }
  print_message("Setup written");
  return true;
}

// ---------------------------------------------------------------- presets

void apply_stability_preset(double stability) {
  // x runs 0..5 over the six table columns: stability 50 gives x 2.5, i 2, f 0.5, halfway between
  // row[2] and row[3]; stability 100 gives x 5, i capped at 4 and f 1, so row[5] and row[i + 1]
  // stays in range.
  double x = clamp_real(stability * 5.0 / 100.0, 0, 5);
  int i = (int)floor(x);
  if (i > 4) i = 4;
  double f = x - i;
  for (int32_t r = 0; r < STABILITY_PRESET_ROW_COUNT; r++) {
    const double* row = STABILITY_PRESETS[r].row;
    number_assign(STABILITY_PRESETS[r].setting, row[i] + f * (row[i + 1] - row[i]));
  }
}

void apply_graphics_preset(int column) {
  // An out-of-range column changes nothing.
  if (column < 0 || column >= GRAPHICS_PRESET_COUNT) return;
  for (int32_t r = 0; r < GRAPHICS_PRESET_ROW_COUNT; r++) {
    const GraphicsPresetRow& row = GRAPHICS_PRESETS[r];
    if (row.number) number_assign(row.number, row.values[column]);
    if (row.choice) choice_set(row.choice, row.texts[column]);
  }
}

int graphics_preset_current() {
  for (int column = 0; column < GRAPHICS_PRESET_COUNT; column++) {
    bool all = true;
    for (int32_t r = 0; r < GRAPHICS_PRESET_ROW_COUNT && all; r++) {
      const GraphicsPresetRow& row = GRAPHICS_PRESETS[r];
      // Numbers are compared exactly, so a value moved off the preset's by one step gives -1,
      // shown as "Custom".
      if (row.number) all = row.number->value == row.values[column];
      if (row.choice) all = strcmp(choice_text(row.choice), row.texts[column]) == 0;
    }
    if (all) return column;
  }
  return -1;
}

const char* graphics_preset_name(int column) {
  if (column < 0 || column >= GRAPHICS_PRESET_COUNT) return "Custom";
  return GRAPHICS_PRESET_NAMES[column];
}

// ---------------------------------------------------------------- derived values

void derive_runtime_settings() {
  double gd = settings.ground_detail.value;
  // Ground detail 70 gives 0.125 / 70; zero or below gives HUGE_VAL.
  derived.terrain_detail = gd > 0 ? 0.125 / gd : HUGE_VAL;
  // Texture detail 7 skips 3 levels; the cast truncates, so 7.5 also skips 2.
  derived.ground_levels_skipped =
      (int32_t)clamp_real(10 - settings.ground_texture_detail.value, 0, 10);
  int32_t dim = settings.ground_texture_dim.index;
  if (dim < 0) dim = 0;
  if (dim > 5) dim = 5;
  // dim 0..5 gives sizes 32 to 1024.
  derived.ground_texture_size = 32 << dim;
  derived.model_levels_skipped =
      (int32_t)clamp_real(10 - settings.model_texture_detail.value, 0, 10);
  double md = settings.model_detail.value;
  // Model detail 70 gives s 0.6 and lod_scale 0.6; detail 40 gives s 1.2, cubed to 1.728; detail 0
  // gives s 2 and 8. lod_bias is 50 at detail 10 or less, 25 at 20 and 0 from 30 up.
  double s = 0.02 * clamp_real(100 - md, 0, 100);
  derived.lod_scale = s > 1 ? s * s * s : s;
  derived.lod_bias = 50 - 50 * clamp_real(0.05 * (md - 10), 0, 1);
  derived.texture_compress_mode = settings.texture_compress.index;
  derived.roost_rate = (int32_t)settings.roost_density.value;
  derived.reflections = settings.reflections.index;
}

// ---------------------------------------------------------------- server history

void server_history_push(const char* name) {
  if (!name || !*name) return;
  // Compare in the form the history would store.
  char entry[SERVER_HISTORY_NAME_MAX + 1];
  // The temporary setting cuts the name to 126 characters and at its first line break, as the
  // history stores it, so a name that differs only after the cut counts as the same.
  TextSetting cut = {nullptr, SERVER_HISTORY_NAME_MAX, entry};
  text_set(&cut, name);
  if (!entry[0] || strcmp(settings.server_name_hist[0].text, entry) == 0) return;
  // Copies run from the oldest end, so each entry is read before it is overwritten; the oldest
  // entry is lost.
  for (int32_t i = SERVER_HISTORY_COUNT - 1; i > 0; i--)
    text_set(&settings.server_name_hist[i], settings.server_name_hist[i - 1].text);
  text_set(&settings.server_name_hist[0], entry);
}
