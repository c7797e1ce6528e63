#pragma once
// Writing a whole buffer to a file descriptor, retrying short and interrupted writes.

#include <cstddef>
#include <string_view>

namespace corvane {

// How many bytes of `bytes` were written before the first failing or zero-length write
// (errno then tells why); all of them when none failed.
std::size_t write_fd_prefix(int fd, std::string_view bytes);

// True when every byte was written; false on the first failing or zero-length write (errno
// then tells why).
bool write_all_fd(int fd, std::string_view bytes);

}  // namespace corvane
