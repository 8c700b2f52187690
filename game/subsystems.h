// Calls from the program's start-up, main loop and shutdown into subsystems.
// Each subsystem module provides its calls here as it lands; until then the
// bodies in game/subsystems.cpp do nothing observable (and say so).
#pragma once

#include <cstdint>

// Bike catalogue and shapes.
void bike_catalogue_free();

// Rendering (drawn only when the window draws).
void render_detect_gl();
void render_load_startup_images();
void render_frame(int32_t width, int32_t height);
void render_loading_screen(const char* text);
bool render_screenshot(const char* path);
// "--record-video": the drawn frame as a PPM image on standard output.
void render_video_frame(int32_t width, int32_t height);
// "--glfinish": wait for GL to finish the frame.
void render_finish();
void render_delete_textures();
void render_delete_models();
void render_delete_fonts();
// The shader programs (and GL's texture table) before the context goes.
void render_delete_shaders();
void terrain_frame_update();

// Network.
bool net_connected();
void net_tick();
void net_disconnect();
void net_library_shutdown();

// Menus and the editor.
// The program's actions the menus call (session starts, video modes).
void menu_actions_install();
// The pointer for the open menu: hover when the button is up, else a drag.
void menu_cursor(int32_t x, int32_t y, bool button_down, bool moved);
bool editor_key(int32_t code);
void editor_tick();
void editor_apply_terrain();
