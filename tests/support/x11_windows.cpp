/*
 * Test helpers that talk to an X server through Xlib: they connect, look a window up by process
 * id, ask it to close, measure it and copy the screen's pixels. open_display comes first, since it
 * also installs the error handler that lets the other helpers answer with 0 or false when a window
 * vanishes.
 */
#include "support/x11_windows.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace testsupport {
namespace {
// Xlib's default handler ends the process on a protocol error; with this one the failing request
// just reports failure to its caller.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

Display* open_display() {
  XSetErrorHandler(ignore_x_errors);
  Display* display = nullptr;
  // Up to 50 tries with 100 ms between them, so about five seconds before null is returned.
  for (int attempt = 0; attempt < 50 && !display; ++attempt) {
    display = XOpenDisplay(nullptr);
    if (!display) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return display;
}

Window find_window_of(Display* display, pid_t pid) {
  // True means the atom is looked up but not created; None then tells that no client has used the
  // property name yet.
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", True);
  if (pid_atom == None) return 0;
  Window root = 0, parent = 0, *children = nullptr, found = 0;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
  for (unsigned int i = 0; i < count && !found; ++i) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    // Xlib hands 32-bit property items over as an array of longs, 8 bytes each on 64-bit Linux,
    // hence the cast to unsigned long.
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                           &remaining, &data) == Success &&
        data && items == 1 && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid)) {
      found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

void send_close(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // No reply is awaited, so the queued event must be pushed out here.
  XFlush(display);
}

bool window_rect_on_screen(Display* display, Window window, int& x, int& y, int& width, int& height) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  Window child = 0;
  // The attributes give a position relative to the parent window, so the corner (0, 0) is
  // translated to root coordinates instead.
  if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child)) return false;
  width = attributes.width;
  height = attributes.height;
  return true;
}

bool capture_screen(Display* display, int& width, int& height, std::vector<uint8_t>& rgba) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, root, &attributes)) return false;
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  // Each channel's place in a pixel, from its mask (a 24-bit TrueColor screen).
  auto channel = [](unsigned long pixel, unsigned long mask) {
    // Mask 0xff0000 gives shift 16 and leaves 0xff, so pixel 0x336699 yields 0x33. A narrower mask
    // is stretched to 0..255: with five bits, 31 becomes 255.
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<uint8_t>(mask ? ((pixel >> shift) & mask) * 255 / mask : 0);
  };
  width = attributes.width;
  height = attributes.height;
  // Filling with 255 sets alpha; the loop writes only the three colour bytes.
  rgba.assign(static_cast<size_t>(width) * height * 4, 255);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      uint8_t* out = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = channel(pixel, image->red_mask);
      out[1] = channel(pixel, image->green_mask);
      out[2] = channel(pixel, image->blue_mask);
    }
  }
  XDestroyImage(image);
  return true;
}

}  // namespace testsupport
