#pragma once
// One running watch over one or more paths, read by its own thread.
//
// How inotify notifications become the events the page tests (each event carries
// `type`, `paths` and `attrs`):
//
//   IN_CREATE                      create.kind "file" or "folder"; a hard link or a
//                                  symbolic link to a file also gets a close-write
//                                  (below: it comes with its contents)
//   IN_DELETE                      remove.kind "file" or "folder"
//   IN_MODIFY                      modify.kind "data", mode "any"
//   IN_ATTRIB                      modify.kind "metadata", mode "any"
//   IN_CLOSE_WRITE                 access.kind "close", mode "write"
//   IN_MOVED_FROM                  modify.kind "rename", mode "from" (at once: we cannot
//                                  know yet whether the entry stays inside the tree)
//   IN_MOVED_TO, same cookie       modify.kind "rename", mode "both", paths [old, new];
//     as an earlier IN_MOVED_FROM  attrs.tracker is the cookie
//   IN_MOVED_TO alone (moved in)   create.kind "file" or "folder"; for a file also a
//                                  close-write once it has been left alone for 1 s
//   IN_DELETE_SELF of a root       remove.kind "file" or "folder"
//   IN_MOVE_SELF of a root         modify.kind "rename", mode "from"
//   IN_Q_OVERFLOW                  "other", no paths, attrs.flag "rescan", after the
//                                  tree has been walked again for folders made meanwhile
//
// So a rename inside the tree gives "from" then "both"; an entry moved out gives only
// "from". Recursive watches add every folder that appears (created or moved in) and
// report the entries already inside it as creates, since they may have been made
// before its watch was in place; the files among them get their close-write like a file
// moved in, unless they show writes of their own first (then their own close-write
// follows). A folder moved out stops being watched.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace qs {

class TreeWatch {
public:
    // Receives each event (a RawWatchEvent object) on the watch's thread.
    using Sink = std::function<void(json::object event)>;

    // Fails with the system's text when a path cannot be watched; then nothing runs.
    static Result<std::unique_ptr<TreeWatch>> start(std::vector<std::string> paths, bool recursive,
                                                    Sink sink);

    // Stops the thread and closes the watch; no event is delivered after it returns.
    ~TreeWatch();
    TreeWatch(const TreeWatch&) = delete;
    TreeWatch& operator=(const TreeWatch&) = delete;

    struct State;
    explicit TreeWatch(std::unique_ptr<State> state);

private:
    std::unique_ptr<State> state_;
};

}  // namespace qs
