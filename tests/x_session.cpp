/*
 * Helpers that run the real program under a private Xvfb server and inspect its window.
 * XServer::start picks a free display and starts Xvfb with -displayfd; ProgramRun forks the
 * program with extra environment and captures stdout and stderr to files; both children are ended
 * by end_child in their destructors. Window lookup, geometry and key presses go through xdotool
 * and xwininfo under a ten-second timeout, while closing and pixel reading use Xlib directly, with
 * a shared error flag that open_display resets on each call. The remaining functions turn PNGs and
 * window pixels into RGB bytes and compare pictures by colour share and block averages.
 */
#include "tests/x_session.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "tests/test_helpers.h"

extern char** environ;

namespace {

// Ends a child: SIGTERM, then SIGKILL when it has not ended within a second.
void end_child(pid_t pid, int* status) {
  // A pid of zero or less means nothing to end, so callers may call this after the child has
  // already been reaped.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Fifty polls of 20 ms give the child one second after SIGTERM.
  for (int i = 0; i < 50; i++) {
    if (waitpid(pid, status, WNOHANG) == pid) return;
    usleep(20000);
  }
  kill(pid, SIGKILL);
  // A blocking wait reaps the child after SIGKILL.
  waitpid(pid, status, 0);
}

// X tools get a time limit, so a test never hangs on one.
std::string display_env(const std::string& display) {
  return "timeout 10 env DISPLAY='" + display + "' ";
}

bool on_path(const char* program) {
  // command -v exits 0 only when the program is found.
  return run_command(std::string("command -v ") + program).status == 0;
}

// Shifts the mask down to its lowest set bit and scales the field to 0-255: mask 0xFF0000 and
// pixel 0x3399CC give shift 16 and 0x33 = 51; a 5-bit field of 31 becomes 255.
uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!(mask & 1)) mask >>= 1, shift++;
  return (uint8_t)(((pixel >> shift) & mask) * 255 / mask);
}

}  // namespace

bool xvfb_available() { return on_path("Xvfb"); }

namespace {

// A display number is taken when its socket or lock file exists, or when a
// server (perhaps of another file-system namespace) answers on its abstract
// socket, which X clients try first.
bool display_taken(int n) {
  std::string socket_path = "/tmp/.X11-unix/X" + std::to_string(n);
  if (file_exists(socket_path) || file_exists("/tmp/.X" + std::to_string(n) + "-lock")) return true;
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  // A socket that cannot be made counts as taken, so the caller moves on to another number.
  if (fd < 0) return true;
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays zero from the initialiser, which puts the name in the abstract namespace;
  // the length counts that byte and no trailing terminator.
  memcpy(address.sun_path + 1, socket_path.data(), socket_path.size());
  socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + 1 + socket_path.size());
  bool answered = connect(fd, (sockaddr*)&address, length) == 0;
  close(fd);
  return answered;
}

// Starts Xvfb on display n; it writes the number on the pipe once it takes
// connections. Returns its pid, or -1 when it did not come up.
pid_t start_xvfb(int n, int width, int height) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    // The server gets SIGKILL if the test process dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // no server outlives a crashed test
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    std::string display = ":" + std::to_string(n), fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // "-noreset": without it the server resets when its last client leaves,
    // and a program started in that moment finds no display.
    execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0",
           screen.c_str(), "-nolisten", "tcp", "-noreset", (char*)nullptr);
    // If exec fails the child exits and the pipe closes without a number, which the parent treats
    // as failure.
    _exit(127);
  }
  // Closing the parent's write end lets read return end-of-file once the child exits.
  close(fds[1]);
  char text[32] = {};
  size_t got = 0;
  pollfd p = {fds[0], POLLIN, 0};
  // Reads until a newline, a full buffer, end-of-file or ten seconds without data; one byte of
  // text stays zero so atoi sees a terminated string.
  while (pid > 0 && got < sizeof text - 1 && !memchr(text, '\n', got) && poll(&p, 1, 10000) > 0) {
    ssize_t n_read = read(fds[0], text + got, sizeof text - 1 - got);
    if (n_read <= 0) break;
    got += (size_t)n_read;
  }
  close(fds[0]);
  // The reported number must be the one requested; otherwise the server is ended and -1 returned.
  if (pid > 0 && (!memchr(text, '\n', got) || atoi(text) != n)) {
    int status;
    end_child(pid, &status);
    return -1;
  }
  return pid;
}

}  // namespace

bool XServer::start(int width, int height, std::string* why) {
  for (int attempt = 0; attempt < 40; attempt++) {
    // Spreads attempts over displays 100-899 by pid, so parallel test processes try different
    // numbers: pid 1000 gives 37000 % 800 = 200, display 300, then 353 on the next attempt.
    int n = 100 + (int)((getpid() * 37 + attempt * 53) % 800);
    if (display_taken(n)) continue;
    pid = start_xvfb(n, width, height);
    if (pid > 0) {
      display = ":" + std::to_string(n);
      return true;
    }
  }
  *why = "Xvfb did not start on any free display";
  return false;
}

XServer::~XServer() {
  int status;
  end_child(pid, &status);
}

bool ProgramRun::start(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const std::string& capture_dir) {
  out_path = capture_dir + "/stdout";
  err_path = capture_dir + "/stderr";
  pid = fork();
  if (pid == 0) {
    // The program gets SIGTERM if the test process dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Each entry is split at its first '=' and set over the inherited environment, so
    // "VOLG_LOGFILE=" sets an empty value.
    for (const std::string& entry : env) {
      size_t eq = entry.find('=');
      setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
    // Truncated on each start, so a second run in one test replaces the first run's output.
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back((char*)program.c_str());
    for (const std::string& a : args) argv.push_back((char*)a.c_str());
    argv.push_back(nullptr);
    // execve uses the path as given, without a PATH search, and passes the environment just
    // modified.
    execve(program.c_str(), argv.data(), environ);
    _exit(127);
  }
  return pid > 0;
}

// Reaps without blocking; on exit status is the exit code, or -1 after a signal, and pid becomes
// -1 so later calls return false.
bool ProgramRun::running() {
  if (pid <= 0) return false;
  int raw;
  if (waitpid(pid, &raw, WNOHANG) != pid) return true;
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  pid = -1;
  return false;
}

bool ProgramRun::wait(double seconds) {
  // On timeout the child is ended and status set to -1, so a test cannot mistake it for a normal
  // exit.
  if (wait_until(seconds, [&] { return !running(); })) return true;
  int raw;
  end_child(pid, &raw);
  pid = -1;
  status = -1;
  return false;
}

ProgramRun::~ProgramRun() {
  int raw;
  end_child(pid, &raw);
}

int x_tool(const std::string& display, const std::string& command) {
  return run_command(display_env(display) + command).status;
}

unsigned long x_find_window(const std::string& display, const char* name, double seconds) {
  unsigned long window = 0;
  // The name is anchored with ^ and $, so only an exact title matches.
  std::string command =
      display_env(display) + "xdotool search --name '^" + std::string(name) + "$'";
  wait_until(seconds, [&] {
    CommandResult r = run_command(command);
    // strtoul reads the first id in the output; other matches are ignored.
    window = r.status == 0 ? strtoul(r.out.c_str(), nullptr, 10) : 0;
    return window != 0;
  });
  return window;
}

bool x_window_geometry(const std::string& display, unsigned long window, int* x, int* y, int* width,
                       int* height) {
  CommandResult r = run_command(display_env(display) + "xwininfo -id " + std::to_string(window));
  if (r.status != 0) return false;
  struct Field {
    const char* label;
    int* value;
  } fields[] = {{"Absolute upper-left X:", x},
                {"Absolute upper-left Y:", y},
                {"Width:", width},
                {"Height:", height}};
  for (const Field& f : fields) {
    size_t at = r.out.find(f.label);
    if (at == std::string::npos) return false;
    *f.value = atoi(r.out.c_str() + at + strlen(f.label));
  }
  return true;
}

bool x_send_keys(const std::string& display, unsigned long window,
                 const std::vector<std::string>& keys) {
  // Focuses the window and waits for it before typing, with 40 ms between keys.
  std::string command = display_env(display) + "xdotool windowfocus --sync " +
                        std::to_string(window) + " key --delay 40";
  for (const std::string& k : keys) command += " " + k;
  return run_command(command).status == 0;
}

namespace {

// Xlib's own handler ends the process on an error (a window not yet mapped
// cannot be read): errors only make the call fail instead.
bool x_error_seen = false;
// Returning 0 lets the program carry on; the flag tells the caller the request failed.
int note_x_error(Display*, XErrorEvent*) {
  x_error_seen = true;
  return 0;
}

Display* open_display(const std::string& display) {
  // Installed and reset on every open, so each call sees only its own errors.
  XSetErrorHandler(note_x_error);
  x_error_seen = false;
  return XOpenDisplay(display.c_str());
}

}  // namespace

bool x_request_close(const std::string& display, unsigned long window) {
  Display* d = open_display(display);
  if (!d) return false;
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // The same WM_DELETE_WINDOW client message a window manager sends for its close button.
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  event.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
  // XSync delivers the event and makes any error arrive before x_error_seen is checked.
  XSync(d, False);
  XCloseDisplay(d);
  return sent && !x_error_seen;
}

bool x_window_pixels(const std::string& display, unsigned long window, std::vector<uint8_t>* rgb,
                     int* width, int* height) {
  Display* d = open_display(display);
  if (!d) return false;
  XWindowAttributes attributes;
  XImage* image = nullptr;
  if (XGetWindowAttributes(d, window, &attributes))
    image = XGetImage(d, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  // Errors from the image request, such as for a window not yet mapped, reach the handler here,
  // before the check below.
  XSync(d, False);
  if (image && x_error_seen) {
    XDestroyImage(image);
    image = nullptr;
  }
  if (image) {
    *width = attributes.width;
    *height = attributes.height;
    rgb->resize((size_t)*width * *height * 3);
    // Rows top to bottom, three bytes per pixel, each channel scaled by the image's masks.
    for (int y = 0; y < *height; y++)
      for (int x = 0; x < *width; x++) {
        unsigned long pixel = XGetPixel(image, x, y);
        uint8_t* p = rgb->data() + ((size_t)y * *width + x) * 3;
        p[0] = channel(pixel, image->red_mask);
        p[1] = channel(pixel, image->green_mask);
        p[2] = channel(pixel, image->blue_mask);
      }
    XDestroyImage(image);
  }
  XCloseDisplay(d);
  return image != nullptr;
}

bool png_file_rgb(const std::string& path, std::vector<uint8_t>* rgb, int* width, int* height) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  // libpng's simplified API: this reads the header and size only.
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  // With RGB format and no row stride this is width * 3 * height bytes.
  rgb->resize(PNG_IMAGE_SIZE(image));
  // On failure rgb may already be resized while width and height stay as they were.
  if (!png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr)) return false;
  *width = (int)image.width;
  *height = (int)image.height;
  return true;
}

// A pixel matches when each channel is within tolerance of the target; an empty picture gives 0.
double colour_share(const std::vector<uint8_t>& rgb, int r, int g, int b, int tolerance) {
  size_t pixels = rgb.size() / 3, matching = 0;
  for (size_t i = 0; i < pixels; i++) {
    const uint8_t* p = &rgb[i * 3];
    if (abs(p[0] - r) <= tolerance && abs(p[1] - g) <= tolerance && abs(p[2] - b) <= tolerance)
      matching++;
  }
  return pixels ? (double)matching / pixels : 0;
}

// Averages each channel over a columns x rows grid of blocks between first_row and last_row; with
// width 800 and 16 columns, x 0-49 fall in block column 0.
std::vector<double> picture_blocks(const std::vector<uint8_t>& rgb, int width, int height,
                                   int columns, int rows, int first_row, int last_row) {
  std::vector<double> blocks((size_t)columns * rows * 3, 0.0);
  std::vector<int> counts((size_t)columns * rows, 0);
  int span = last_row - first_row;
  if (span <= 0 || width <= 0) return blocks;
  for (int y = first_row; y < last_row; y++)
    for (int x = 0; x < width; x++) {
      int bx = x * columns / width, by = (y - first_row) * rows / span;
      size_t b = (size_t)by * columns + bx;
      const uint8_t* p = &rgb[((size_t)y * width + x) * 3];
      for (int c = 0; c < 3; c++) blocks[b * 3 + c] += p[c];
      counts[b]++;
    }
  for (size_t b = 0; b < counts.size(); b++)
    for (int c = 0; c < 3; c++) blocks[b * 3 + c] /= counts[b] ? counts[b] : 1;
  return blocks;
}

double mean_difference(const std::vector<double>& a, const std::vector<double>& b) {
  // Mismatched or empty inputs return 1e9, so any "less than" check on the result fails.
  if (a.size() != b.size() || a.empty()) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.size(); i++) sum += fabs(a[i] - b[i]);
  // Mean absolute difference over every channel of every block.
  return sum / a.size();
}
