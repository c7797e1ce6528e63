#pragma once
// Writing a whole buffer to a file descriptor, retrying short and interrupted writes.

#include <string_view>

namespace corvane {

// True when every byte was written; false on the first failing or zero-length write (errno
// then tells why).
bool write_all_fd(int fd, std::string_view bytes);

}  // namespace corvane
