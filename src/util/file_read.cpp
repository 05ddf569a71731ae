#include "util/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "util/memory_budget.hpp"
#include "util/message.hpp"
#include "util/os_error.hpp"

namespace pyvorlan {
namespace {

CoreErr read_error(std::string_view shown_path, int error) {
  return CoreErr::os_error(message("cannot read ", shown_path, ": ", os_error_description(error)),
                           error);
}

CoreErr too_large(std::string_view shown_path, std::uint64_t limit) {
  return CoreErr::out_of_memory(message("cannot read ", shown_path, ": more than ",
                                        gigabytes(static_cast<double>(limit)),
                                        ", too large to fit in memory"));
}

// Closes the descriptor on every path out.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

Result<String> read_file(std::string_view path, std::string_view shown_path) {
  if (path.find('\0') != std::string_view::npos) return fail(read_error(shown_path, EINVAL));
  const std::uint64_t limit = memory_available() / 2;
  const String c_path(path);
  const FileDescriptor file{::open(c_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return fail(read_error(shown_path, errno));
  // Read straight into the text: a regular file's size is known up front;
  // anything else (a pipe, a device) grows the buffer as it comes, up to
  // the limit.
  std::size_t room = std::size_t{1} << 16;
  struct stat info{};
  if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (static_cast<std::uint64_t>(info.st_size) > limit) return fail(too_large(shown_path, limit));
    room = static_cast<std::size_t>(info.st_size) + 1;  // + 1: to see the end at once
  }
  String bytes;
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= limit) {
        // Full at the limit: one byte more means the file does not fit.
        char probe;
        const ssize_t more = ::read(file.fd, &probe, 1);
        if (more < 0 && errno == EINTR) continue;
        if (more < 0) return fail(read_error(shown_path, errno));
        if (more > 0) return fail(too_large(shown_path, limit));
        break;
      }
      const std::size_t grown = std::min<std::uint64_t>(std::max(room, used * 2), limit);
      bytes.resize_and_overwrite(grown, [](char*, std::size_t n) { return n; });
    }
    const ssize_t got = ::read(file.fd, bytes.data() + used, bytes.size() - used);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(read_error(shown_path, errno));
    }
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace pyvorlan
