#pragma once

namespace qs {

// The program's entry on the main thread: registers the services, installs the
// hooks, builds the app and runs its event loop. Does not return.
[[noreturn]] void run_app(int argc, char** argv);

}  // namespace qs
