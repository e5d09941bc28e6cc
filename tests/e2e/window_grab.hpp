// A picture of the program's window as the X server shows it, saved as PNG: the window's
// pixels read back from the screen (the suite's Xvfb has no compositor, so they are the
// window's own).
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>
#include <string>
#include <vector>

namespace e2e {

// Saves the topmost mapped top-level window of `display` to `file`; answers why it could not.
inline std::string save_window_picture(const std::string& display,
                                       const std::filesystem::path& file) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return "the X server " + display + " is not reachable";
  const Window root = DefaultRootWindow(x);
  Window root_back = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XWindowAttributes chosen{};
  bool found = false;
  if (XQueryTree(x, root, &root_back, &parent, &children, &count) != 0) {
    // Children are listed bottom to top: the last mapped one that is not a sliver is on top.
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(x, children[i], &a) == 0) continue;
      if (a.map_state != IsViewable || a.c_class != InputOutput || a.width < 100 ||
          a.height < 100) {
        continue;
      }
      chosen = a;
      found = true;
    }
    if (children != nullptr) XFree(children);
  }
  std::string failure;
  if (!found) {
    failure = "no window is shown";
  } else {
    const int screen_w = DisplayWidth(x, DefaultScreen(x));
    const int screen_h = DisplayHeight(x, DefaultScreen(x));
    const int left = std::max(chosen.x, 0), top = std::max(chosen.y, 0);
    const int width = std::min(chosen.x + chosen.width, screen_w) - left;
    const int height = std::min(chosen.y + chosen.height, screen_h) - top;
    XImage* image = XGetImage(x, root, left, top, width, height, AllPlanes, ZPixmap);
    if (image == nullptr) {
      failure = "the screen could not be read";
    } else {
      std::vector<guchar> rgb(static_cast<std::size_t>(width) * height * 3);
      for (int row = 0; row < height; ++row) {
        for (int column = 0; column < width; ++column) {
          const unsigned long pixel = XGetPixel(image, column, row);
          guchar* out = &rgb[(static_cast<std::size_t>(row) * width + column) * 3];
          out[0] = static_cast<guchar>((pixel & image->red_mask) >> 16);
          out[1] = static_cast<guchar>((pixel & image->green_mask) >> 8);
          out[2] = static_cast<guchar>(pixel & image->blue_mask);
        }
      }
      XDestroyImage(image);
      GdkPixbuf* picture = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width,
                                                    height, width * 3, nullptr, nullptr);
      GError* error = nullptr;
      if (!gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr)) {
        failure = error != nullptr ? error->message : "the picture could not be saved";
        if (error != nullptr) g_error_free(error);
      }
      g_object_unref(picture);
    }
  }
  XCloseDisplay(x);
  return failure;
}

}  // namespace e2e
