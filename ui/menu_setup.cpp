// The set-up screens: Bike Setup with Suspension and Gearing and Advanced
// Stability Setup, Customize Controls, Graphics/Sound Setup with Advanced
// Graphics Setup, Multiplayer and the exit screen.
#include "ui/menu_setup.h"

#include <epoxy/gl.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/config.h"
#include "core/messages.h"
#include "core/program.h"
#include "physics/bike.h"
#include "physics/catalogue.h"
#include "physics/rider_control.h"
#include "render/gl.h"
#include "render/text.h"
#include "ui/controls.h"

namespace {

const float WHITE[4] = {1, 1, 1, 1};
const float RED[4] = {1, 0, 0, 1};
const float GREY[4] = {0.5f, 0.5f, 0.5f, 0.8f};

// The local rider's bike when it is the viewed one.
Bike* viewed_local_bike() {
  // Yields null when the viewed slot is outside 0..MAX_BIKES-1 or is not a local rider, so callers
  // never touch a remote or empty slot's bike.
  int32_t v = program.viewed_slot;
  if (v < 0 || v >= MAX_BIKES || program.slots[v].kind != LOCAL_RIDER) return nullptr;
  return program.slots[v].bike;
}

// Changes on the set-up screens take effect on the viewed local bike at once.
void apply_to_local_bike() {
  // Does nothing when no local bike is viewed; the settings still change and are picked up
  // whenever apply_setup next runs for a bike.
  if (Bike* bike = viewed_local_bike()) apply_setup(bike);
}

// Switches screens only on the pass where menu_button reports activation.
void back_button(MenuContext& c, const char* text, int32_t screen) {
  if (menu_button(c, text)) menu_open(screen);
}

void skin_choice(MenuContext& c, ChoiceSetting* s, const char* title) {
  // Only a result of 2 opens the chooser, and the chooser returns to Bike Setup; other results are
  // left to menu_choice itself.
  int r = menu_choice(c, s, nullptr, true);
  if (r == 2) menu_open_chooser(title, s, CHOOSE_SKIN, MENU_BIKE_SETUP);
}

void bike_setup(MenuContext& c) {
  menu_title(c, "Bike Setup", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  back_button(c, "Suspension and Gearing", MENU_SUSPENSION);
  back_button(c, "Advanced Stability Setup", MENU_STABILITY);
  menu_place(c, 16, 1);
  c.spacing = 1.3f;
  // A result of 2 opens the bike chooser and 1 means the choice changed in place, which goes
  // through menu_bike_choose so the bike graphics list follows.
  int r = menu_choice(c, &settings.bike, "Bike", true);
  if (r == 2) menu_open_chooser("Choose Bike", &settings.bike, CHOOSE_BIKE, MENU_BIKE_SETUP);
  if (r == 1) menu_bike_choose(settings.bike.index);
  menu_text_field(c, "Name", settings.name.text, settings.name.max_length);
  menu_text_field(c, "Number", settings.number.text, settings.number.max_length);
  skin_choice(c, &settings.rider_texture, "Choose Riding Gear");
  skin_choice(c, &settings.head_texture, "Choose Helmet");
  skin_choice(c, &settings.bike_texture, "Choose Bike Graphics");
  skin_choice(c, &settings.wheel_texture, "Choose Wheel Graphics");
  // Kept so that a preset is applied only when the slider's integer part changes: moving from 2.4
  // to 2.9 applies nothing, while 2.9 to 3.1 applies preset 3.
  double old_stability = settings.stability.value;
  // Checked before menu_number because c.index still refers to the stability slider here;
  // returning skips the rest of the screen for this key pass.
  if (c.pass == PASS_KEY && c.key == '*' && c.index == menu.focus) {
    // "*" on the stability slider opens the advanced screen.
    menu_open(MENU_STABILITY);
    return;
  }
  if (menu_number(c, &settings.stability, nullptr)) {
    if (std::floor(settings.stability.value) != std::floor(old_stability)) {
      apply_stability_preset(settings.stability.value);
      apply_to_local_bike();
    }
  }
  NumberSetting* numbers[] = {&settings.auto_clutch_rpms, &settings.brake_torque,
                              &settings.rear_brake_torque, &settings.max_dab_speed};
  // Every slider and switch below pushes its change to the viewed local bike straight away.
  for (NumberSetting* n : numbers)
    if (menu_number(c, n, nullptr)) apply_to_local_bike();
  ChoiceSetting* choices[] = {&settings.arcade,           &settings.front_brake,
                              &settings.rear_brake,       &settings.stop_wheelies,
                              &settings.auto_shift,       &settings.auto_dab,
                              &settings.sticky_dab,       &settings.auto_align,
                              &settings.reverse_steering, &settings.lean_indicator};
  for (ChoiceSetting* s : choices)
    if (menu_choice(c, s, nullptr, false)) apply_to_local_bike();
}

// The physical value beside a suspension slider (empty when none).
void physical_value(const NumberSetting* s, char* out, size_t size) {
  // Starts as an empty string so a missing bike entry or a setting not listed below shows nothing.
  out[0] = 0;
  const BikeInfo* info = find_bike_info(choice_text(&settings.bike));
  if (!info) return;
  // The slider's 0..100 percent becomes a 0..1 fraction clamped at both ends: 50 gives 0.5, the
  // midpoint between the bike's min and max, while 150 is held at 1, the max.
  double f = s->value * 0.01;
  f = f < 0 ? 0 : f > 1 ? 1 : f;
  // Each suspension case interpolates between the bike's catalogue limits and then scales by a
  // fixed factor into the unit shown.
  if (s == &settings.fork_spring_rate_adjustment)
    snprintf(out, size, "%.3f kg/mm",
             (info->fork_spring_min + f * (info->fork_spring_max - info->fork_spring_min)) *
                 0.0007440819724087572);
  else if (s == &settings.fork_preload_adjustment)
    snprintf(
        out, size, "%.2f mm",
        (info->fork_preload_min + f * (info->fork_preload_max - info->fork_preload_min)) * 304.8);
  else if (s == &settings.fork_oil_level_adjustment)
    snprintf(out, size, "%.2f mm",
             (info->fork_air_min + f * (info->fork_air_max - info->fork_air_min)) * 304.8);
  else if (s == &settings.shock_spring_rate_adjustment)
    snprintf(out, size, "%.2f kg/mm",
             (info->shock_spring_min + f * (info->shock_spring_max - info->shock_spring_min)) *
                 0.0014881639448175144);
  else if (s == &settings.shock_preload_adjustment)
    snprintf(out, size, "%.2f mm",
             (info->shock_preload_min + f * (info->shock_preload_max - info->shock_preload_min)) *
                 304.8);
  else if (s == &settings.front_sprocket_adjustment)
    snprintf(out, size, "%.2f teeth", info->countershaft_teeth + s->value);
  else if (s == &settings.rear_sprocket_adjustment)
    snprintf(out, size, "%.2f teeth", info->rear_sprocket_teeth + s->value);
}

void suspension(MenuContext& c) {
  menu_title(c, "Suspension and Gearing", 0.5f, 1, 15);
  menu_place(c, 17, 1);
  back_button(c, "Back to Bike Setup Menu", MENU_BIKE_SETUP);
  NumberSetting* numbers[] = {
      &settings.fork_compression_adjustment,
      &settings.fork_slow_compression_adjustment,
      &settings.fork_rebound_adjustment,
      &settings.fork_slow_rebound_adjustment,
      &settings.fork_spring_rate_adjustment,
      &settings.fork_preload_adjustment,
      &settings.fork_oil_level_adjustment,
      &settings.shock_compression_adjustment,
      &settings.shock_slow_compression_adjustment,
      &settings.shock_rebound_adjustment,
      &settings.shock_slow_rebound_adjustment,
      &settings.shock_spring_rate_adjustment,
      &settings.shock_preload_adjustment,
      &settings.front_sprocket_adjustment,
      &settings.rear_sprocket_adjustment,
      &settings.rider_yspring,
      &settings.rider_ydamping,
      &settings.rider_zspring,
      &settings.rider_zdamping,
      &settings.rider_mass_distribution,
  };
  // A 40-line layout: the sliders under the title across the whole area.
  menu_place(c, 0.5f, 3);
  // Tighter label and value columns than the other screens leave room at x 42.5 for the grey
  // physical value.
  c.spacing = 1.75f;
  c.label_width = 23;
  c.value_width = 18;
  for (NumberSetting* n : numbers) {
    // Captured before menu_number advances c.line, so the grey value is drawn on the slider's own
    // row.
    float line = c.line;
    if (menu_number(c, n, nullptr)) apply_to_local_bike();
    // The physical value is drawn text only, so it is built just on the draw pass.
    if (c.pass == PASS_DRAW) {
      char text[64];
      physical_value(n, text, sizeof text);
      menu_label(c, text, 42.5f, line, 10.8f, 1, GREY);
    }
  }
}

void stability(MenuContext& c) {
  menu_title(c, "Advanced Stability Setup", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Bike Setup Menu", MENU_BIKE_SETUP);
  NumberSetting* numbers[] = {
      &settings.leveling,
      &settings.roll_damping,
      &settings.roll_limit_angle,
      &settings.roll_limit_factor,
      &settings.steering_damping,
      &settings.steering_strength,
      &settings.max_steering_force,
      &settings.direct_steering,
      &settings.slow_damping_speed,
      &settings.slow_damping_factor,
      &settings.land_damping_falloff,
      &settings.land_damping_factor,
      &settings.full_lock_speed,
      &settings.restricted_lock_speed,
      &settings.restricted_lock,
  };
  // The sliders start in the second column, to the right of the back button.
  menu_place(c, 16, 1);
  c.spacing = 1.5f;
  c.label_width = 14;
  c.value_width = 12;
  for (NumberSetting* n : numbers)
    if (menu_number(c, n, nullptr)) apply_to_local_bike();
}

void controls_screen(MenuContext& c) {
  menu_title(c, "Customize Controls", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  menu_place(c, 16, 1);
  c.spacing = 1.5f;
  c.label_width = 9;
  c.value_width = 17;
  // Activating a row starts key capture for that binding.
  for (int32_t i = 0; i < BINDING_COUNT; i++)
    if (menu_binding_row(c, &settings.bindings[i])) capture_start(&settings.bindings[i]);
}

void graphics(MenuContext& c) {
  menu_title(c, "Graphics/Sound Setup", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  back_button(c, "Advanced Graphics Setup", MENU_ADVANCED_GRAPHICS);
  char line[160];
  // A negative result means the settings match no preset and are shown as Custom.
  int current = graphics_preset_current();
  snprintf(line, sizeof line, "Current Settings: %s",
           current >= 0 ? graphics_preset_name(current) : "Custom");
  menu_label(c, line, 16, 1, 0, 0, WHITE);
  menu_place(c, 16, 2.5f);
  c.spacing = 1.4f;
  c.width = 26.5f;
  static const char* const presets[] = {"Use Compatibility Settings", "Use High FPS Settings",
                                        "Use Normal Settings", "Use High Detail Settings"};
  // Each preset button applies the preset whose number is its position in the list.
  for (int column = 0; column < GRAPHICS_PRESET_COUNT; column++)
    if (menu_button(c, presets[column])) apply_graphics_preset(column);
  menu_choice(c, &settings.video_mode, nullptr, false);
  // Only tries to switch when the action hook is set; otherwise the selected mode just stays
  // stored.
  if (menu_button(c, "Switch To Selected Mode Now") && menu_actions.switch_video_mode)
    menu_actions.switch_video_mode(settings.video_mode.index);
  ChoiceSetting* choices[] = {&settings.hide_rider, &settings.rigid_camera};
  // Graphics and sound changes are not pushed to the bike; the red note below says some wait for a
  // restart.
  for (ChoiceSetting* s : choices) menu_choice(c, s, nullptr, false);
  NumberSetting* numbers[] = {&settings.fov,
                              &settings.first_person_height,
                              &settings.first_person_angle,
                              &settings.third_person_height,
                              &settings.third_person_distance,
                              &settings.volume,
                              &settings.comp_volume};
  for (NumberSetting* n : numbers) menu_number(c, n, nullptr);
  if (c.pass == PASS_DRAW) {
    // The notes start half a line below the last widget, using the width of a 32-column area.
    float y = c.line + 0.5f, w = menu_area_width(32);
    menu_label(c, "Some settings will not take effect until next restart", 0, y, w, 1, RED);
    menu_label(c, "Driver info:", 0, y + 1.25f, w, 1, WHITE);
    menu_label(c, gl_info.vendor, 0, y + 2.25f, w, 1, WHITE);
    menu_label(c, gl_info.renderer, 0, y + 3.25f, w, 1, WHITE);
    menu_label(c, gl_info.version, 0, y + 4.25f, w, 1, WHITE);
  }
}

void availability(MenuContext& c, float line, bool available) {
  if (c.pass != PASS_DRAW) return;
  // The badge sits one unit right of the label and value columns, on the row of the choice just
  // drawn.
  float x = c.x + c.label_width + c.value_width + 1;
  const char* text = available ? "Available" : "Not Available";
  float w = text_width(text);
  if (available) {
    // Green backing, half transparent; the rectangle's y uses the negated line, padded by 0.125
    // around one line of text.
    draw_rect(0, 1, 0, 0.5f, x - 0.125f, -line - 0.125f, x + w + 0.125f, 1.125f - line);
    const float ink[4] = {0.9f, 0.9f, 0.9f, 1};
    menu_label(c, text, x, line, 0, 0, ink);
  } else {
    // Red backing with black text for an unavailable option.
    draw_rect(1, 0, 0, 0.5f, x - 0.125f, -line - 0.125f, x + w + 0.125f, 1.125f - line);
    const float ink[4] = {0, 0, 0, 1};
    menu_label(c, text, x, line, 0, 0, ink);
  }
}

void advanced_graphics(MenuContext& c) {
  menu_title(c, "Advanced Graphics Setup", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Graphics/Sound Menu", MENU_GRAPHICS);
  menu_place(c, 16, 1);
  c.spacing = 1.5f;
  c.label_width = 12.5f;
  c.value_width = 10;
  menu_number(c, &settings.ground_detail, nullptr);
  menu_number(c, &settings.ground_texture_detail, nullptr);
  menu_choice(c, &settings.ground_texture_dim, nullptr, false);
  menu_choice(c, &settings.ground_mipmaps, nullptr, false);
  menu_choice(c, &settings.texture_compress, nullptr, false);
  // Captured before menu_choice moves c.line on, so the badge lines up with this row.
  float line = c.line;
  menu_choice(c, &settings.render_texture, nullptr, false);
  availability(
      c, line,
      settings.render_texture.index != RENDER_HARDWARE_DIRECT || gl_info.framebuffer_object);
  line = c.line;
  menu_choice(c, &settings.use_shader, nullptr, false);
  // Shaders count as available only when both fragment and vertex shaders are supported.
  availability(c, line, gl_info.fragment_shader && gl_info.vertex_shader);
  menu_number(c, &settings.model_detail, nullptr);
  menu_number(c, &settings.model_texture_detail, nullptr);
  if (menu_number(c, &settings.roost_density, nullptr))
    derived.roost_rate = (int32_t)settings.roost_density.value;
  menu_choice(c, &settings.lens_flare, nullptr, false);
  if (menu_choice(c, &settings.reflections, nullptr, false))
    derived.reflections = settings.reflections.index;
}

void multiplayer(MenuContext& c) {
  menu_title(c, "Multiplayer", 0.5f, 1, 15);
  menu_place(c, 0.5f, 3);
  back_button(c, "Back to Main Menu", MENU_MAIN);
  // Connecting records the typed server in history and resets the history cursor, but no
  // connection follows.
  if (menu_button(c, program.connected ? "Disconnect" : "Connect")) {
    if (!program.connected) {
      server_history_push(settings.server_name.text);
      menu.server_history_cursor = -1;
      print_message("Network play is not available in this build");
    }
  }
  if (menu_button(c, "Request Restart")) print_message("Not connected to server");
  menu_place(c, 16, 1);
  c.label_width = 5;
  c.value_width = 21;
  char* field = settings.server_name.text;
  int32_t max = settings.server_name.max_length;
  bool unused = false;
  // Read before menu_text_field, which may move c.index on, so this tells whether the Server field
  // had focus for this key.
  bool focused_before = c.index == menu.focus;
  // Editing the field resets the cursor, so the next Page Up starts again from the newest entry.
  if (menu_text_field(c, "Server", field, max, &unused)) menu.server_history_cursor = -1;
  // History keys are handled only for a field that had focus and reported the flag through its out
  // parameter.
  if (c.pass == PASS_KEY && focused_before && unused) {
    const MenuKeys& k = menu_keys();
    // -1 means the field shows what the user typed; 0 and up index server_name_hist.
    int32_t& h = menu.server_history_cursor;
    if (c.key == k.page_up) {
      // Leaving typed text for the first time saves it, so Page Down can bring it back.
      if (h < 0) snprintf(menu.server_typed, sizeof menu.server_typed, "%s", field);
      int32_t next = h + 1;
      // Skips entry 0 when it equals the current text, so the first Page Up always shows a
      // different server.
      if (next == 0 && strcmp(settings.server_name_hist[0].text, field) == 0) next = 1;
      // Stops at the end of the list or at the first empty entry, leaving the cursor and field as
      // they were.
      if (next < SERVER_HISTORY_COUNT && settings.server_name_hist[next].text[0]) {
        h = next;
        // The size max+1 treats field as holding max characters plus the terminator.
        snprintf(field, (size_t)max + 1, "%s", settings.server_name_hist[h].text);
      }
    } else if (c.key == k.page_down && h >= 0) {
      h--;
      // Going back to entry 0 when it matches the saved typed text goes straight to the typed
      // text, mirroring the skip on Page Up.
      if (h == 0 && strcmp(settings.server_name_hist[0].text, menu.server_typed) == 0) h = -1;
      snprintf(field, (size_t)max + 1, "%s",
               h >= 0 ? settings.server_name_hist[h].text : menu.server_typed);
    }
    // After any history key the text cursor goes to the end of the recalled text.
    menu.text_cursor = (int32_t)strlen(field);
  }
}

}  // namespace

void exit_screen(MenuContext& c) {
  // Drawing only; the exit screen takes no keys here.
  if (c.pass != PASS_DRAW) return;
  // Pops the caller's 32-line layout so the message can use the larger 25-line one.
  glPopMatrix();
  hud_text_layout(25);
  // Line width follows the overlay's aspect ratio, with 4:3 when its height is not positive: an
  // 800 by 600 overlay gives 25 * 1.333, about 33.3 units.
  float full = 25 * (overlay.hy > 0 ? overlay.hx / overlay.hy : 4.0f / 3.0f);
  glTranslatef(0, -11, 0);
  draw_text_centred_shadowed(1, 1, 1, 1, 0, full, "Rutmoto");
  glTranslatef(0, -1.5f, 0);
  draw_text_centred_shadowed(1, 1, 1, 1, 0, full, "Press any key to exit or ESC to keep playing");
  // Undoes the 25-line layout before the 32-line one is set up again for the caller.
  glPopMatrix();
  hud_text_layout(32);  // popped by the caller
}

void menu_bike_choose(int32_t index) {
  // Out-of-range indexes are ignored.
  if (index < 0 || index >= settings.bike.count) return;
  // Through the set-up key so that the bike graphics list follows the bike.
  setup_key_set("bike", settings.bike.options[index]);
}

void menu_run_setup_screen(MenuContext& c, int32_t screen) {
  switch (screen) {
    case MENU_BIKE_SETUP: bike_setup(c); break;
    case MENU_SUSPENSION: suspension(c); break;
    case MENU_STABILITY: stability(c); break;
    case MENU_CONTROLS: controls_screen(c); break;
    case MENU_GRAPHICS: graphics(c); break;
    case MENU_ADVANCED_GRAPHICS: advanced_graphics(c); break;
    case MENU_MULTIPLAYER: multiplayer(c); break;
    // An unknown screen closes the menu.
    default: program.menu_state = MENU_NONE; break;
  }
}
