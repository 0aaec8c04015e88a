#pragma once
// When a process has used up its file descriptors, libraries that fail to open a
// socket or a file often report something else: a refused connection, a
// certificate file that cannot be set. Failure texts are checked against that.
#include <string>

namespace qs {

// True when the process has no more than a handful of descriptors left.
bool descriptors_nearly_used_up();

// `cause`, followed by ": Too many open files (os error 24)" when descriptors are
// nearly used up and `cause` does not say so already.
std::string with_descriptor_shortage(std::string cause);

}  // namespace qs
