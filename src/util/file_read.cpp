#include "util/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  String bytes;
  struct stat info{};
  if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    if (static_cast<std::uint64_t>(info.st_size) > limit) return fail(too_large(shown_path, limit));
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(file.fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(read_error(shown_path, errno));
    }
    if (bytes.size() + static_cast<std::size_t>(got) > limit) {
      return fail(too_large(shown_path, limit));
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace pyvorlan
