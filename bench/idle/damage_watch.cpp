// What a window repaints on the X server: watches the window's damage for a while and
// prints one JSON line: the rectangles reported, their area, and frames (rectangles that
// arrive together, less than 3 ms apart) with the largest frame's bounding box.
// usage: idle_damage_watch <window id> <seconds>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    long area() const { return empty() ? 0 : long(x1 - x0) * (y1 - y0); }
    void add(const XRectangle& r) {
        if (empty()) {
            *this = {r.x, r.y, r.x + r.width, r.y + r.height};
            return;
        }
        x0 = std::min(x0, int(r.x));
        y0 = std::min(y0, int(r.y));
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <window id> <seconds>\n", argv[0]);
        return 2;
    }
    Window window = std::strtoul(argv[1], nullptr, 0);
    double seconds = std::atof(argv[2]);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "damage_watch: cannot open the display\n");
        return 1;
    }
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        std::fprintf(stderr, "damage_watch: the X server has no damage extension\n");
        return 1;
    }
    Damage damage = XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    // A new damage object reports the whole window once; that is not a repaint.
    auto settle_until = Clock::now() + std::chrono::milliseconds(200);
    while (Clock::now() < settle_until) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        poll(&ready, 1, 20);
    }
    XDamageSubtract(display, damage, None, None);

    long rectangles = 0, area = 0, frames = 0;
    Box frame, largest;
    long frame_area = 0, largest_area = 0;
    auto last = Clock::time_point{};
    auto end_frame = [&] {
        if (frame.empty()) return;
        ++frames;
        if (frame_area > largest_area) largest_area = frame_area, largest = frame;
        frame = {};
        frame_area = 0;
    };
    auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != event_base + XDamageNotify) continue;
            const auto& rect = reinterpret_cast<XDamageNotifyEvent&>(event).area;
            auto now = Clock::now();
            if (now - last > std::chrono::milliseconds(3)) end_frame();
            last = now;
            ++rectangles;
            area += long(rect.width) * rect.height;
            frame_area += long(rect.width) * rect.height;
            frame.add(rect);
        }
        pollfd ready{ConnectionNumber(display), POLLIN, 0};
        poll(&ready, 1, 20);
    }
    end_frame();
    std::printf(
        "{\"seconds\":%g,\"rectangles\":%ld,\"area\":%ld,\"frames\":%ld,\"largestFrame\":{\"width\":%d,\"height\":%d,"
        "\"area\":%ld}}\n",
        seconds, rectangles, area, frames, largest.x1 - largest.x0, largest.y1 - largest.y0, largest_area);
    XDamageDestroy(display, damage);
    XCloseDisplay(display);
    return 0;
}
