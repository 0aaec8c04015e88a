#include "services/watch/tree_watch.hpp"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <unordered_map>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace qs {
namespace {

constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// An IN_MOVED_FROM whose IN_MOVED_TO has not come within this time left the tree.
constexpr auto kMoveOutAfter = std::chrono::milliseconds(100);
// A file found already there (in a folder that appeared, or moved in) counts as written
// once nothing has been written to it for this long. One still being written shows its
// own modify events meanwhile, and its own close-write follows.
constexpr auto kArrivedAfter = std::chrono::milliseconds(1000);

using Clock = std::chrono::steady_clock;

std::string join(const std::string& dir, std::string_view name) {
    if (name.empty()) return dir;
    return dir.ends_with('/') ? dir + std::string(name) : dir + "/" + std::string(name);
}

bool is_below(const std::string& path, const std::string& dir) {
    return path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/';
}

json::value kind(std::string_view key, std::string_view kind_name, std::string_view mode = {}) {
    json::object inner;
    inner["kind"] = kind_name;
    if (!mode.empty()) inner["mode"] = mode;
    json::object outer;
    outer[key] = std::move(inner);
    return outer;
}

json::object event(json::value type, std::vector<std::string> paths, json::object attrs = {}) {
    json::array list;
    for (auto& p : paths) list.emplace_back(json::string(name_to_text(p)));
    json::object out;
    out["type"] = std::move(type);
    out["paths"] = std::move(list);
    out["attrs"] = std::move(attrs);
    return out;
}

std::string_view entry_kind(bool is_dir) {
    return is_dir ? "folder" : "file";
}

}  // namespace

struct TreeWatch::State {
    struct Watched {
        std::string path;
        bool root = false;
        bool is_dir = false;
    };
    struct PendingMove {
        std::string path;
        bool is_dir = false;
        Clock::time_point since;
    };

    UniqueFd inotify;
    UniqueFd wake;
    bool recursive = false;
    Sink sink;
    std::unordered_map<int, Watched> watched;
    std::unordered_map<std::uint32_t, PendingMove> pending_moves;
    // Files reported as created whose close-write is still to be given, by path.
    std::unordered_map<std::string, Clock::time_point> arrivals;
    std::thread thread;

    // Watches `path` and, when recursive, every folder below it. With `report`, the
    // entries found below it are sent as creates: they may have been made before the
    // watch was in place.
    Result<void> add_tree(const std::string& path, bool root, bool report) {
        auto is_dir = add_watch(path, root);
        if (!is_dir) return fail(is_dir.error());
        if (!*is_dir || !recursive) return {};
        return add_children(path, root, report);
    }

    // Answers whether the watched path is a folder.
    Result<bool> add_watch(const std::string& path, bool root) {
        std::uint32_t mask = kMask | (root ? 0u : IN_DONT_FOLLOW | IN_ONLYDIR);
        int wd = ::inotify_add_watch(inotify.get(), path.c_str(), mask);
        if (wd < 0) {
            // Out of watches (fs.inotify.max_user_watches): changes below this folder go unseen,
            // which nothing else would tell.
            int error = errno;
            if (error == ENOSPC && !root) log_line("fs-watch: no watch left for " + path);
            return fail(os_error_text(error));
        }
        struct stat st {};
        bool is_dir = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        watched[wd] = Watched{path, root, is_dir};
        return is_dir;
    }

    // The folder's watch is in place before the listing, so nothing made from now on is missed.
    Result<void> add_children(const std::string& path, bool root, bool report) {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return root ? Result<void>(fail(os_error_text(errno))) : Result<void>{};
        std::vector<std::pair<std::string, bool>> entries;
        while (auto* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::string child = join(path, name);
            bool child_dir = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat cst {};
                child_dir = ::lstat(child.c_str(), &cst) == 0 && S_ISDIR(cst.st_mode);
            }
            entries.emplace_back(std::move(child), child_dir);
        }
        ::closedir(dir);
        for (auto& [child, child_dir] : entries) {
            if (report && child_dir) sink(event(kind("create", "folder"), {child}));
            if (report && !child_dir) file_arrived(child);
            // A folder that vanished meanwhile is simply not watched.
            if (child_dir) (void)add_tree(child, false, report);
        }
        return {};
    }

    // A file that came into the tree with its contents (moved in, already inside a
    // folder that appeared, or made as a link) is reported as created at once and, once
    // it has been left alone for a moment, as written: the page queues files when they
    // are written, and no close-write would ever come for it. If its own writes show up
    // meanwhile it is still being written, and its own close-write is the one that counts:
    // reporting it now would queue a partial copy.
    void file_arrived(const std::string& path) {
        sink(event(kind("create", "file"), {path}));
        arrivals[path] = Clock::now();
    }

    void report_arrivals() {
        auto now = Clock::now();
        for (auto it = arrivals.begin(); it != arrivals.end();) {
            if (now - it->second >= kArrivedAfter) {
                sink(event(kind("access", "close", "write"), {it->first}));
                it = arrivals.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A new name that is a link to a file (a hard link, or a symbolic link to a file)
    // comes with its contents: no write, so no close-write, will follow.
    static bool made_as_link(const std::string& path) {
        struct stat link {};
        if (::lstat(path.c_str(), &link) != 0) return false;
        if (S_ISREG(link.st_mode)) return link.st_nlink > 1;
        struct stat target {};
        return S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
    }

    // After lost events: folders made meanwhile may have no watch yet. The tree is walked
    // again (watches in place are kept, paths of renamed folders corrected); the page is
    // then told to scan the folder, since changes to files were lost too.
    void recover_from_overflow() {
        std::vector<std::string> roots;
        for (const auto& [wd, w] : watched)
            if (w.root) roots.push_back(w.path);
        for (const auto& root : roots) (void)add_tree(root, true, false);
        json::object attrs;
        attrs["flag"] = "rescan";
        sink(event("other", {}, std::move(attrs)));
    }

    // A folder that appeared: watched first, so that whoever reacts to its create event
    // sees every later change inside it.
    void folder_appeared(const std::string& path) {
        bool watching = recursive && add_watch(path, false).has_value();
        sink(event(kind("create", "folder"), {path}));
        if (watching) (void)add_children(path, false, true);
    }

    // Drops the watches of a folder and everything below it.
    void remove_tree(const std::string& path) {
        for (auto it = watched.begin(); it != watched.end();) {
            if (!it->second.root && (it->second.path == path || is_below(it->second.path, path))) {
                ::inotify_rm_watch(inotify.get(), it->first);
                it = watched.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The watches keep following a renamed folder; only their paths change.
    void rename_tree(const std::string& from, const std::string& to) {
        for (auto& [wd, w] : watched) {
            if (w.root) continue;
            if (w.path == from)
                w.path = to;
            else if (is_below(w.path, from))
                w.path = to + w.path.substr(from.size());
        }
    }

    void expire_moves(bool all) {
        auto now = Clock::now();
        for (auto it = pending_moves.begin(); it != pending_moves.end();) {
            if (all || now - it->second.since >= kMoveOutAfter) {
                if (it->second.is_dir) remove_tree(it->second.path);
                it = pending_moves.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(const inotify_event& e) {
        if (e.mask & IN_Q_OVERFLOW) return recover_from_overflow();
        auto found = watched.find(e.wd);
        if (found == watched.end()) return;
        if (e.mask & IN_IGNORED) {
            watched.erase(found);
            return;
        }
        const Watched& w = found->second;
        std::string path = join(w.path, e.len ? std::string_view(e.name) : std::string_view());
        bool is_dir = (e.mask & IN_ISDIR) != 0;

        if (e.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            // A folder below a root is reported through its parent's events.
            if (!w.root) return;
            if (e.mask & IN_DELETE_SELF)
                sink(event(kind("remove", entry_kind(w.is_dir)), {w.path}));
            else
                sink(event(kind("modify", "rename", "from"), {w.path}));
            return;
        }
        // Its own writes, or its going, settle a file's arrival.
        if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM)) arrivals.erase(path);
        if (e.mask & IN_CREATE) {
            if (is_dir)
                folder_appeared(path);
            else if (made_as_link(path))
                file_arrived(path);
            else
                sink(event(kind("create", "file"), {path}));
        }
        if (e.mask & IN_MODIFY) sink(event(kind("modify", "data", "any"), {path}));
        if (e.mask & IN_ATTRIB) {
            // A folder whose permissions changed may have become readable: the folders below it
            // that could not be watched until now are watched from here on (the page scans it).
            if (is_dir && recursive && e.len) (void)add_tree(path, false, false);
            sink(event(kind("modify", "metadata", "any"), {path}));
        }
        if (e.mask & IN_CLOSE_WRITE) sink(event(kind("access", "close", "write"), {path}));
        if (e.mask & IN_DELETE) sink(event(kind("remove", entry_kind(is_dir)), {path}));
        if (e.mask & IN_MOVED_FROM) {
            json::object attrs;
            attrs["tracker"] = e.cookie;
            sink(event(kind("modify", "rename", "from"), {path}, std::move(attrs)));
            pending_moves[e.cookie] = PendingMove{path, is_dir, Clock::now()};
        }
        if (e.mask & IN_MOVED_TO) {
            auto from = pending_moves.find(e.cookie);
            if (from != pending_moves.end()) {
                std::string old_path = std::move(from->second.path);
                pending_moves.erase(from);
                if (is_dir) rename_tree(old_path, path);
                json::object attrs;
                attrs["tracker"] = e.cookie;
                sink(event(kind("modify", "rename", "both"), {old_path, path}, std::move(attrs)));
            } else if (is_dir) {
                folder_appeared(path);
            } else {
                file_arrived(path);
            }
        }
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (true) {
            pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
            int timeout = -1;
            if (!arrivals.empty()) timeout = static_cast<int>(kArrivedAfter.count() / 4);
            if (!pending_moves.empty()) timeout = static_cast<int>(kMoveOutAfter.count());
            int ready = ::poll(fds, 2, timeout);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) {
                while (true) {
                    ssize_t got = ::read(inotify.get(), buffer, sizeof buffer);
                    if (got <= 0) break;
                    for (ssize_t at = 0; at < got;) {
                        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                        handle(*e);
                        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
                    }
                }
            }
            expire_moves(false);
            report_arrivals();
        }
    }
};

Result<std::unique_ptr<TreeWatch>> TreeWatch::start(std::vector<std::string> paths, bool recursive,
                                                    Sink sink) {
    if (paths.empty()) return fail("no path to watch");
    auto state = std::make_unique<State>();
    state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (state->inotify.get() < 0) return fail(os_error_text(errno));
    state->wake.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (state->wake.get() < 0) return fail(os_error_text(errno));
    state->recursive = recursive;
    state->sink = std::move(sink);
    for (auto& path : paths) {
        if (path.find('\0') != std::string::npos) return fail("path must not contain a NUL character");
        // Events name paths the way the caller wrote the root, without a trailing "/".
        while (path.size() > 1 && path.ends_with('/')) path.pop_back();
        if (auto added = state->add_tree(path, true, false); !added) return fail(added.error());
    }
    state->thread = std::thread([s = state.get()] { s->run(); });
    return std::make_unique<TreeWatch>(std::move(state));
}

TreeWatch::TreeWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

TreeWatch::~TreeWatch() {
    std::uint64_t one = 1;
    (void)!::write(state_->wake.get(), &one, sizeof one);
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace qs
