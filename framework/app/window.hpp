#pragma once
// What services and hooks may ask of the application window. Every method must
// be called on the main thread.
#include <functional>
#include <optional>
#include <string>

namespace qs {

class Window {
public:
    virtual ~Window() = default;
    virtual const std::string& label() const = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void minimize() = 0;
    virtual bool visible() const = 0;
    // Opens the folder picker; `done` gets the chosen folder or nothing when cancelled.
    virtual void pick_folder(const std::string& title, const std::optional<std::string>& start,
                             std::function<void(std::optional<std::string>)> done) = 0;
};

enum class WindowEventKind { CloseRequested, Focused, Blurred, Destroyed };

// Given to the window-event hook for every event of the window.
class WindowEvent {
public:
    WindowEvent(WindowEventKind kind, Window& window) : kind_(kind), window_(window) {}
    WindowEventKind kind() const { return kind_; }
    Window& window() const { return window_; }
    // Only meaningful for CloseRequested: keeps the window alive.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    Window& window_;
    bool close_prevented_ = false;
};

}  // namespace qs
