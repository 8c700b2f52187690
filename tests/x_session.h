// The real program on a real X server: an Xvfb of the tests' own on a free
// display (Mesa's software GL draws into it), the program run against it,
// and what a user does and sees there (xdotool keys, the window's title,
// size and pixels, the close button).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

// True when an Xvfb binary is on the PATH.
bool xvfb_available();

struct XServer {
  pid_t pid = -1;
  std::string display;  // ":N"
  // Starts Xvfb with one screen of width x height x 24 on a display it picks
  // itself; false (and why) when it does not come up within a few seconds.
  bool start(int width, int height, std::string* why);
  ~XServer();
};

// The program in the background, its output in files.
struct ProgramRun {
  pid_t pid = -1;
  int status = -1;  // exit status once ended, -1 killed or still running
  std::string out_path, err_path;
  // env: "NAME=value" entries added to (or replacing) the current environment.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env, const std::string& capture_dir);
  // Waits for the end up to seconds; kills the program when it does not end.
  // Returns true when it ended by itself.
  bool wait(double seconds);
  bool running();
  ~ProgramRun();
};

// Polls until done() is true or seconds pass; returns done()'s last value.
template <typename F>
bool wait_until(double seconds, F done) {
  for (double waited = 0;; waited += 0.02) {
    if (done()) return true;
    if (waited >= seconds) return false;
    usleep(20000);
  }
}

// Runs an X tool (xdotool, xwininfo) on the display, at most 10 s; its
// exit status.
int x_tool(const std::string& display, const std::string& command);
// The first top-level window whose name is exactly name, found with xdotool
// within seconds; 0 when there is none.
unsigned long x_find_window(const std::string& display, const char* name, double seconds);
// Position and size as xwininfo reports them.
bool x_window_geometry(const std::string& display, unsigned long window, int* x, int* y, int* width,
                       int* height);
// Focuses the window and types the keys with xdotool (names as xdotool
// reads them: "a", "Left", "alt+Return").
bool x_send_keys(const std::string& display, unsigned long window,
                 const std::vector<std::string>& keys);
// What the window's close button sends: the WM_DELETE_WINDOW request.
bool x_request_close(const std::string& display, unsigned long window);
// The window's pixels as RGB rows, top to bottom.
bool x_window_pixels(const std::string& display, unsigned long window, std::vector<uint8_t>* rgb,
                     int* width, int* height);

// An 8-bit RGB or RGBA PNG file as RGB rows.
bool png_file_rgb(const std::string& path, std::vector<uint8_t>* rgb, int* width, int* height);
// Share of pixels within tolerance of a colour.
double colour_share(const std::vector<uint8_t>& rgb, int r, int g, int b, int tolerance);
// Mean colours of columns x rows blocks over the picture's rows first_row up
// to last_row (exclusive), block by block, three values each.
std::vector<double> picture_blocks(const std::vector<uint8_t>& rgb, int width, int height,
                                   int columns, int rows, int first_row, int last_row);
// Mean absolute difference of two equally long lists (1e9 when they differ
// in length or are empty).
double mean_difference(const std::vector<double>& a, const std::vector<double>& b);
