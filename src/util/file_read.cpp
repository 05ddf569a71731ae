#include "util/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/message.hpp"
#include "util/os_error.hpp"

namespace pyvorlan {
namespace {

CoreErr read_error(std::string_view shown_path, int error) {
  return CoreErr(message("cannot read ", shown_path, ": ", os_error_description(error)));
}

}  // namespace

Result<String> read_file(std::string_view path, std::string_view shown_path) {
  if (path.find('\0') != std::string_view::npos) return fail(read_error(shown_path, EINVAL));
  const String c_path(path);
  const int fd = ::open(c_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(read_error(shown_path, errno));
  String bytes;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(read_error(shown_path, error));
    }
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

}  // namespace pyvorlan
