// kelvane-start-timer: starts a program and prints the time until its main window is on the
// screen, as an X client watching the window manager's client list.
//
// usage: kelvane-start-timer [--timeout SECONDS] TITLE PROGRAM [ARGUMENTS...]
//
// The clock starts just before fork(). The main window is the first window in the root
// window's _NET_CLIENT_LIST whose name (_NET_WM_NAME, else WM_NAME) contains TITLE, whose type is
// not a splash screen, and which is viewable (it and its window manager frame mapped). The
// client list, each listed window's name and the map state of it and its ancestors are watched
// through X events, so the time is taken when the server reports the change (even when the
// window is hidden again at once), not at the next turn of a polling loop. Then the program's
// process group is ended (SIGTERM, after 2 s SIGKILL) and the elapsed time is printed as "SECONDS"
// on standard output (and with the window's full name on standard error). Exit status: 0 measured,
// 1 no such window before the time-out or the program ended first, 2 bad usage or no display.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

double Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Atoms {
  Atom client_list;
  Atom wm_name;
  Atom utf8;
  Atom window_type;
  Atom type_splash;
};

// Errors for windows that vanish between the event and our request are expected: ignored.
int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

std::vector<Window> ClientList(Display* display, Window root, const Atoms& atoms) {
  std::vector<Window> windows;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, root, atoms.client_list, 0, 65536, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_WINDOW && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);
      windows.assign(ids, ids + count);
    }
    XFree(data);
  }
  return windows;
}

std::string WindowName(Display* display, Window window, const Atoms& atoms) {
  std::string name;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, atoms.wm_name, 0, 1024, False, atoms.utf8, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == atoms.utf8 && format == 8) name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  if (name.empty()) {
    char* plain = nullptr;
    if (XFetchName(display, window, &plain) && plain != nullptr) {
      name = plain;
      XFree(plain);
    }
  }
  return name;
}

bool IsSplash(Display* display, Window window, const Atoms& atoms) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool splash = false;
  if (XGetWindowProperty(display, window, atoms.window_type, 0, 16, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    const auto* types = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < count; ++i) splash = splash || types[i] == atoms.type_splash;
    XFree(data);
  }
  return splash;
}

// What the events have said about one window and its ancestors up to the root: each one's map
// state, kept from MapNotify/UnmapNotify/ReparentNotify in the order the server sent them, so
// that a window shown and hidden again at once is still seen to have been shown.
class MapTracker {
 public:
  MapTracker(Display* display, Window root) : display_(display), root_(root) {}

  // Starts following window and its ancestors: selects their structure events, then reads
  // their present state (a change after the read arrives as an event).
  // The window itself also reports its property changes (its name).
  void Follow(Window window, long own_mask = StructureNotifyMask) {
    long mask = own_mask;
    while (window != root_ && window != None && mapped_.count(window) == 0) {
      XSelectInput(display_, window, mask);
      mask = StructureNotifyMask;
      XWindowAttributes attributes{};
      mapped_[window] =
          XGetWindowAttributes(display_, window, &attributes) && attributes.map_state != IsUnmapped;
      Window parent = None, unused = None;
      Window* children = nullptr;
      unsigned int count = 0;
      if (!XQueryTree(display_, window, &unused, &parent, &children, &count)) break;
      if (children != nullptr) XFree(children);
      parent_[window] = parent;
      window = parent;
    }
  }

  // Applies a structure event of a followed window.
  void Apply(const XEvent& event) {
    if (event.type == MapNotify && mapped_.count(event.xmap.window)) {
      mapped_[event.xmap.window] = true;
    } else if (event.type == UnmapNotify && mapped_.count(event.xunmap.window)) {
      mapped_[event.xunmap.window] = false;
    } else if (event.type == ReparentNotify && mapped_.count(event.xreparent.window)) {
      parent_[event.xreparent.window] = event.xreparent.parent;
      Follow(event.xreparent.parent);
    }
  }

  // The window and every ancestor mapped.
  bool Viewable(Window window) const {
    for (int depth = 0; window != root_ && depth < 64; ++depth) {
      const auto mapped = mapped_.find(window);
      const auto parent = parent_.find(window);
      if (mapped == mapped_.end() || !mapped->second || parent == parent_.end()) return false;
      window = parent->second;
    }
    return window == root_;
  }

 private:
  Display* display_;
  Window root_;
  std::map<Window, bool> mapped_;
  std::map<Window, Window> parent_;
};

pid_t Start(char** argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    execvp(argv[0], argv);
    std::fprintf(stderr, "kelvane-start-timer: cannot run %s\n", argv[0]);
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

void Stop(pid_t pid) {
  kill(-pid, SIGTERM);
  const double deadline = Now() + 2.0;
  while (Now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      kill(-pid, SIGKILL);  // helpers it left in its group
      return;
    }
    usleep(10000);
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  double timeout = 60.0;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--timeout") == 0) {
    timeout = std::atof(argv[2]);
    first = 3;
  }
  if (argc - first < 2) {
    std::fprintf(stderr,
                 "usage: kelvane-start-timer [--timeout SECONDS] TITLE PROGRAM [ARGS...]\n");
    return 2;
  }
  const std::string title = argv[first];
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "kelvane-start-timer: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(display);
  Atoms atoms{};
  atoms.client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  atoms.wm_name = XInternAtom(display, "_NET_WM_NAME", False);
  atoms.utf8 = XInternAtom(display, "UTF8_STRING", False);
  atoms.window_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  atoms.type_splash = XInternAtom(display, "_NET_WM_WINDOW_TYPE_SPLASH", False);
  // The root's property changes: the client list.
  XSelectInput(display, root, PropertyChangeMask);
  std::set<Window> watched;
  for (Window window : ClientList(display, root, atoms)) watched.insert(window);  // not ours
  XSync(display, False);

  const double start = Now();
  const pid_t pid = Start(argv + first + 1);
  if (pid < 0) {
    std::fprintf(stderr, "kelvane-start-timer: fork failed\n");
    return 2;
  }
  const double deadline = start + timeout;
  std::set<Window> candidates;
  MapTracker tracker(display, root);
  double found = 0;
  std::string found_name;
  bool ended = false;
  while (found == 0 && !ended) {
    while (found == 0 && XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      const double at = Now();
      if (event.type == PropertyNotify && event.xproperty.window == root &&
          event.xproperty.atom == atoms.client_list) {
        for (Window window : ClientList(display, root, atoms)) {
          if (watched.insert(window).second) {
            tracker.Follow(window, StructureNotifyMask | PropertyChangeMask);
            candidates.insert(window);
          }
        }
      }
      tracker.Apply(event);
      // Any map, name or list change: look at every candidate again.
      for (Window window : candidates) {
        const std::string name = WindowName(display, window, atoms);
        if (tracker.Viewable(window) && !IsSplash(display, window, atoms) &&
            name.find(title) != std::string::npos) {
          found = at;
          found_name = name;
          break;
        }
      }
    }
    if (found != 0) break;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    const double left = deadline - Now();
    if (left <= 0) break;
    pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
    // The wake-up every 100 ms only notices a program that ended; windows come as events.
    poll(&descriptor, 1, static_cast<int>(left * 1000 < 100 ? left * 1000 + 1 : 100));
  }
  if (!ended) Stop(pid);
  XCloseDisplay(display);
  if (found == 0) {
    std::fprintf(stderr, "kelvane-start-timer: no viewable window named \"%s\" %s\n", title.c_str(),
                 ended ? "before the program ended" : "before the time-out");
    return 1;
  }
  std::printf("%.4f\n", found - start);
  std::fprintf(stderr, "kelvane-start-timer: \"%s\" after %.4f s\n", found_name.c_str(),
               found - start);
  return 0;
}
