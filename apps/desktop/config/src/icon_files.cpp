// tovrin-icons FOLDER: writes the program's icon as PNG files for installation
// (FOLDER/<N>x<N>/apps/app.tovrin.desktop.png in the hicolor layout).
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "window_icon.hpp"

int main(int argc, char** argv) {
  // Exactly one argument, the target folder, is accepted; anything else prints the usage text and
  // returns status 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: tovrin-icons FOLDER\n");
    return 2;
  }
  for (int side : {32, 128, 256}) {
    const auto pixels = config::render_icon(side);
    const std::string size = std::to_string(side) + "x" + std::to_string(side);
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / size / "apps";
    std::filesystem::create_directories(folder);
    // The pixbuf wraps `pixels` without copying and, with no destroy function, never frees it, so
    // it is unreferenced before `pixels` goes out of scope. Each row is side * 4 bytes, e.g. 512
    // for side 128.
    GdkPixbuf* image = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, side,
                                                side, side * 4, nullptr, nullptr);
    GError* error = nullptr;
    const std::string file = (folder / "app.tovrin.desktop.png").string();
    const bool saved = gdk_pixbuf_save(image, file.c_str(), "png", &error, nullptr);
    g_object_unref(image);
    if (!saved) {
      std::fprintf(stderr, "The icon %s could not be written: %s\n", file.c_str(),
                   error != nullptr ? error->message : "unknown error");
      g_clear_error(&error);
      // Stops at the first file that fails to save; sizes already written stay on disk.
      return 1;
    }
  }
  return 0;
}
