// The SDL2 window with its double-buffered GL context (compatibility
// profile: the renderer uses the fixed-function pipeline), the display-mode
// list, full-screen switching and the window's notifications.
//
// SDL runs its event loop on the main thread only, so window messages are
// always handled there, whenever input is read or a frame begins.
#include <SDL2/SDL.h>

#include <cstring>

#include "platform/input.h"
#include "platform/sdl.h"

namespace {

constexpr int32_t FALLBACK_WIDTH = 640;
constexpr int32_t FALLBACK_HEIGHT = 480;

struct SdlWindow {
  bool video_ready;     // SDL's video layer is initialised
  bool video_failed;    // it could not be: no display this run
  bool options_logged;  // the platform options are logged with the first window
  SDL_Window* window;
  SDL_GLContext gl;
  int32_t client_width;
  int32_t client_height;
  bool fullscreen;
  bool close_queued;  // a quit signal has become the Close key
  bool modes_built;
  DisplayMode desktop;
  DisplayMode modes[MAX_DISPLAY_MODES + 1];
};

SdlWindow sdl_window;

bool video_init() {
  if (sdl_window.video_ready) return true;
  if (sdl_window.video_failed) return false;
  sdl_window.video_failed = true;
  // SIGINT and SIGTERM stay the program's own (they become the Close key),
  // and closing the window only asks the program to close.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    log_printf("Can't open the display: %s\n", SDL_GetError());
    return false;
  }
  // Without a display SDL may fall back to drawing off screen, where nobody
  // would see the window; only an explicit SDL_VIDEODRIVER asks for that.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  bool unseen = driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
  if (unseen && !(asked && *asked)) {
    log_printf("Can't open the display: no display (only '%s' video)\n", driver);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
    return false;
  }
  log_printf("Video driver: %s\n", driver ? driver : "none");
  sdl_window.video_failed = false;
  sdl_window.video_ready = true;
  return true;
}

DisplayMode mode_of(const SDL_DisplayMode& m) {
  return {m.w, m.h, (int32_t)SDL_BITSPERPIXEL(m.format), m.refresh_rate};
}

void build_modes() {
  if (sdl_window.modes_built) return;
  sdl_window.modes[0] = {0, 0, 0, 0};
  if (!video_init()) return;
  sdl_window.modes_built = true;
  SDL_DisplayMode desktop;
  if (SDL_GetDesktopDisplayMode(0, &desktop) == 0)
    sdl_window.desktop = mode_of(desktop);
  else
    sdl_window.desktop = {FALLBACK_WIDTH, FALLBACK_HEIGHT, 32, 0};
  DisplayMode offered[MAX_DISPLAY_MODES];
  int32_t count = 0;
  int32_t available = SDL_GetNumDisplayModes(0);
  for (int32_t i = 0; i < available && count < MAX_DISPLAY_MODES; i++) {
    SDL_DisplayMode m;
    if (SDL_GetDisplayMode(0, i, &m) == 0) offered[count++] = mode_of(m);
  }
  display_modes_collect(sdl_window.desktop, offered, count, sdl_window.modes);
}

void update_client_size() {
  int w = 0, h = 0;
  SDL_GL_GetDrawableSize(sdl_window.window, &w, &h);
  sdl_window.client_width = w;
  sdl_window.client_height = h;
}

// Full screen at the mode chosen for the size: the desktop's size needs no
// mode change and becomes a borderless desktop-sized window (also marked full
// screen for the window manager, where there is one); another size switches
// the display mode, or falls back to the desktop's size when it cannot.
void go_fullscreen(int32_t width, int32_t height) {
  DisplayMode chosen =
      display_mode_for_fullscreen(sdl_window.modes, width, height, sdl_window.desktop);
  bool desktop_size =
      chosen.width == sdl_window.desktop.width && chosen.height == sdl_window.desktop.height;
  bool switched = false;
  if (!desktop_size) {
    SDL_DisplayMode mode = {};
    SDL_DisplayMode wanted = {};
    wanted.w = chosen.width;
    wanted.h = chosen.height;
    wanted.refresh_rate = chosen.refresh;
    switched = SDL_GetClosestDisplayMode(0, &wanted, &mode) &&
               SDL_SetWindowDisplayMode(sdl_window.window, &mode) == 0 &&
               SDL_SetWindowFullscreen(sdl_window.window, SDL_WINDOW_FULLSCREEN) == 0;
    if (!switched)
      log_printf("Can't switch the display to %dx%d: %s\n", (int)chosen.width, (int)chosen.height,
                 SDL_GetError());
  }
  if (!switched) {
    SDL_Rect bounds = {0, 0, sdl_window.desktop.width, sdl_window.desktop.height};
    SDL_GetDisplayBounds(0, &bounds);
    SDL_SetWindowFullscreen(sdl_window.window, 0);
    SDL_SetWindowBordered(sdl_window.window, SDL_FALSE);
    SDL_SetWindowPosition(sdl_window.window, bounds.x, bounds.y);
    SDL_SetWindowSize(sdl_window.window, bounds.w, bounds.h);
    SDL_SetWindowFullscreen(sdl_window.window, SDL_WINDOW_FULLSCREEN_DESKTOP);
  }
  sdl_window.fullscreen = true;
}

void go_windowed(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) {
    width = sdl_window.desktop.width > 0 ? sdl_window.desktop.width : FALLBACK_WIDTH;
    height = sdl_window.desktop.height > 0 ? sdl_window.desktop.height : FALLBACK_HEIGHT;
  }
  SDL_SetWindowFullscreen(sdl_window.window, 0);
  SDL_SetWindowBordered(sdl_window.window, SDL_TRUE);
  SDL_SetWindowResizable(sdl_window.window, SDL_TRUE);
  SDL_SetWindowSize(sdl_window.window, width, height);
  SDL_SetWindowPosition(sdl_window.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
  sdl_window.fullscreen = false;
}

void log_options() {
  if (sdl_window.options_logged) return;
  sdl_window.options_logged = true;
  bool threaded = option_bool("threaded", 0) != 0;
  log_printf("Options:\n");
  log_printf("%10s [%s]\n", "threaded:", threaded ? "on" : "off");
  if (threaded) log_printf("Window messages run on the main thread with SDL\n");
}

void set_gl_attributes(int32_t color_depth, int32_t alpha_bits, int32_t depth_bits,
                       int32_t stencil_bits, int32_t accum_bits) {
  int32_t red, green, blue;
  gl_colour_bits(color_depth, &red, &green, &blue);
  SDL_GL_ResetAttributes();
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, red);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, green);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, blue);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_bits);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
  int32_t accum = accum_bits / 4;
  SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
  SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
}

void shut_video() {
  if (!sdl_window.video_ready) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  sdl_window.video_ready = false;
  sdl_window.modes_built = false;
  SDL_Quit();
}

void destroy_window() {
  if (sdl_window.gl) {
    log_printf("Deleting OpenGL context\n");
    SDL_GL_MakeCurrent(sdl_window.window, nullptr);
    SDL_GL_DeleteContext(sdl_window.gl);
    sdl_window.gl = nullptr;
  }
  if (sdl_window.window) {
    log_printf("Destroying window\n");
    SDL_DestroyWindow(sdl_window.window);
    sdl_window.window = nullptr;
  }
}

bool sdl_open(const char* title, int32_t width, int32_t height, int32_t flags, int32_t alpha_bits,
              int32_t depth_bits, int32_t stencil_bits, int32_t accum_bits) {
  if (sdl_window.window) return true;
  build_modes();
  if (!sdl_window.video_ready) {
    log_error("Can't create window!\n");
    return false;
  }
  log_options();
  if (option_bool("fullscreen", 0)) flags |= WINDOW_FULLSCREEN;
  bool fullscreen = (flags & WINDOW_FULLSCREEN) != 0;
  if (width <= 0 || height <= 0) {
    width = sdl_window.desktop.width > 0 ? sdl_window.desktop.width : FALLBACK_WIDTH;
    height = sdl_window.desktop.height > 0 ? sdl_window.desktop.height : FALLBACK_HEIGHT;
  }

  log_printf("Choosing pixel format\n");
  set_gl_attributes(flags & 0xFF, alpha_bits, depth_bits, stencil_bits, accum_bits);
  uint32_t window_flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (flags & WINDOW_UNDECORATED) window_flags |= SDL_WINDOW_BORDERLESS;
  if (!fullscreen && !(flags & WINDOW_UNDECORATED)) window_flags |= SDL_WINDOW_RESIZABLE;
  log_printf("Creating window\n");
  sdl_window.window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED,
                                       SDL_WINDOWPOS_CENTERED, width, height, window_flags);
  if (!sdl_window.window) {
    log_printf("SDL: %s\n", SDL_GetError());
    log_error("Can't create window!\n");
    shut_video();
    return false;
  }
  log_printf("Setting pixel format %u\n", (unsigned)SDL_GetWindowPixelFormat(sdl_window.window));
  log_printf("Creating OpenGL context\n");
  sdl_window.gl = SDL_GL_CreateContext(sdl_window.window);
  if (!sdl_window.gl || SDL_GL_MakeCurrent(sdl_window.window, sdl_window.gl) != 0) {
    log_printf("SDL: %s\n", SDL_GetError());
    log_error("Couldn't create OpenGL context\n");
    destroy_window();
    shut_video();
    return false;
  }
  if (fullscreen) go_fullscreen(width, height);
  SDL_ShowWindow(sdl_window.window);
  SDL_RaiseWindow(sdl_window.window);
  SDL_StartTextInput();
  sdl_window.close_queued = false;
  update_client_size();
  return true;
}

void sdl_close() {
  if (sdl_window.window) {
    SDL_StopTextInput();
    destroy_window();
  }
  // Devices go with the window, then the controller layer. SDL's video layer
  // (the display connection and the GL driver loaded for it) stays until the
  // process ends: closing it unloads the driver, and whatever the driver
  // still holds would then look leaked. A later window reuses it.
  input_devices_close();
  sdl_input_shutdown();
  if (sdl_window.video_ready) log_printf("Window shutdown complete\n");
}

bool sdl_is_open() { return sdl_window.window != nullptr; }

void queue_close(ClockValue now) { input_queue_event(KEY_CLOSE, true, now); }

void window_event(const SDL_WindowEvent& event, ClockValue now) {
  switch (event.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      update_client_size();
      log_printf("WM_SIZE message %dx%d\n", (int)sdl_window.client_width,
                 (int)sdl_window.client_height);
      break;
    case SDL_WINDOWEVENT_CLOSE: queue_close(now); break;
    // No frames are drawn while the window cannot be seen.
    case SDL_WINDOWEVENT_HIDDEN: log_printf("Window hidden\n"); break;
    case SDL_WINDOWEVENT_SHOWN: log_printf("Window shown\n"); break;
    case SDL_WINDOWEVENT_MINIMIZED: log_printf("Window minimised\n"); break;
    case SDL_WINDOWEVENT_RESTORED: log_printf("Window restored\n"); break;
    default: break;
  }
}

void sdl_pump() {
  ClockValue now = clock_now();
  if (platform.quit_signal && !sdl_window.close_queued) {
    sdl_window.close_queued = true;
    queue_close(now);
  }
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    if (event.type == SDL_WINDOWEVENT)
      window_event(event.window, now);
    else if (event.type == SDL_QUIT)
      queue_close(now);
    else
      sdl_input_event(event, now);
  }
}

bool sdl_frame_begin(FrameRect* rect) {
  if (!sdl_window.window || !sdl_window.gl) return false;
  sdl_pump();
  uint32_t flags = SDL_GetWindowFlags(sdl_window.window);
  if (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) return false;
  update_client_size();
  if (sdl_window.client_width <= 0 || sdl_window.client_height <= 0) return false;
  *rect = {0, sdl_window.client_width, sdl_window.client_height};
  return true;
}

bool sdl_frame_end() {
  if (!sdl_window.window) return false;
  SDL_GL_SwapWindow(sdl_window.window);
  return true;
}

void sdl_set_mode(int32_t width, int32_t height, int32_t flags) {
  if (!sdl_window.window) return;
  if (flags & WINDOW_FULLSCREEN) {
    log_printf("Switching to full screen\n");
    go_fullscreen(width, height);
  } else {
    log_printf("Switching to a window of %dx%d\n", (int)width, (int)height);
    go_windowed(width, height);
  }
  update_client_size();
}

const DisplayMode* sdl_display_modes() {
  build_modes();
  return sdl_window.modes;
}

}  // namespace

const WindowOps sdl_window_ops = {
    "sdl",         sdl_open,     sdl_close,         sdl_is_open, sdl_frame_begin,
    sdl_frame_end, sdl_set_mode, sdl_display_modes, sdl_pump,    true,
};
