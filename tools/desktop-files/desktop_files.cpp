// Writes what a Linux desktop needs to offer the app in its launchers: the desktop entry,
// made from the compiled-in configuration, and the icon in the hicolor theme's usual sizes,
// drawn by the same code as the window icon.
// Usage: desktop_files <output folder> <program name>
//   <output folder>/<program name>.desktop
//   <output folder>/icons/hicolor/<n>x<n>/apps/<program name>.png
#include <cairo.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/window/app_icon.hpp"
#include "host/config.hpp"

namespace fs = std::filesystem;

namespace {

// The sizes that menus, docks and panels ask for most.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

std::string desktop_entry(const qs::AppConfig& config, const std::string& program) {
    const std::string lines[] = {
        "[Desktop Entry]",
        "Type=Application",
        "Name=" + config.product_name,
        "Comment=" + config.description,
        "Exec=" + program,
        "Icon=" + program,
        "Terminal=false",
        "Categories=Utility;Archiving;",
    };
    std::string entry;
    for (const auto& line : lines) entry += line + "\n";
    return entry;
}

bool write_icon(const fs::path& file, int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    qs::draw_app_icon(cr, size);
    cairo_destroy(cr);
    cairo_status_t status = cairo_surface_write_to_png(surface, file.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        std::fprintf(stderr, "desktop_files: writing %s failed: %s\n", file.c_str(),
                     cairo_status_to_string(status));
    return status == CAIRO_STATUS_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: desktop_files <output folder> <program name>\n");
        return 2;
    }
    const fs::path out = argv[1];
    const std::string program = argv[2];

    std::error_code error;
    fs::create_directories(out, error);
    std::ofstream entry(out / (program + ".desktop"), std::ios::binary | std::ios::trunc);
    entry << desktop_entry(qs::app_config(), program);
    entry.close();
    if (error || !entry) {
        std::fprintf(stderr, "desktop_files: writing the desktop entry into %s failed\n", out.c_str());
        return 1;
    }

    for (int size : kIconSizes) {
        const std::string box = std::to_string(size) + "x" + std::to_string(size);
        const fs::path folder = out / "icons" / "hicolor" / box / "apps";
        fs::create_directories(folder, error);
        if (error || !write_icon(folder / (program + ".png"), size)) return 1;
    }
    return 0;
}
