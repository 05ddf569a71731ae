#include "recordset/csv_writer.hpp"

#include "util/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>

#include "util/message.hpp"
#include "util/ordered_chunks.hpp"

namespace pyvorlan {
namespace {

// Copies `length` bytes; the short texts that make up most fields are
// copied inline with overlapping word moves instead of a call to memcpy.
inline void copy_bytes(char* out, const char* from, std::size_t length) noexcept {
  if (length >= 8 && length <= 16) {
    std::uint64_t head, tail;
    std::memcpy(&head, from, 8);
    std::memcpy(&tail, from + length - 8, 8);
    std::memcpy(out, &head, 8);
    std::memcpy(out + length - 8, &tail, 8);
  } else if (length >= 4 && length < 8) {
    std::uint32_t head, tail;
    std::memcpy(&head, from, 4);
    std::memcpy(&tail, from + length - 4, 4);
    std::memcpy(out, &head, 4);
    std::memcpy(out + length - 4, &tail, 4);
  } else if (length < 4) {
    for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
  } else {
    std::memcpy(out, from, length);
  }
}

// The text being produced, written through a raw cursor: each piece first
// makes room for its worst case, so the writes themselves check nothing.
class Output {
 public:
  explicit Output(std::size_t capacity) { grow(capacity); }

  void make_room(std::size_t bytes) {
    if (static_cast<std::size_t>(limit_ - cursor_) < bytes) grow(bytes);
  }
  void put(char c) noexcept { *cursor_++ = c; }
  void put(std::string_view text) noexcept {
    copy_bytes(cursor_, text.data(), text.size());
    cursor_ += text.size();
  }

  std::size_t size() const noexcept { return static_cast<std::size_t>(cursor_ - begin()); }
  std::string_view view() const noexcept { return {data(), size()}; }
  const char* data() const noexcept { return storage_.data(); }
  void clear() noexcept { cursor_ = begin(); }
  String take() && {
    storage_.resize(size());
    return std::move(storage_);
  }

 private:
  char* begin() noexcept { return storage_.data(); }
  const char* begin() const noexcept { return storage_.data(); }

  void grow(std::size_t bytes) {
    const std::size_t used = storage_.empty() ? 0 : size();
    const std::size_t capacity = std::max(storage_.size() * 2, used + bytes);
#if defined(__cpp_lib_string_resize_and_overwrite)
    // The new bytes are written before they are read; no need to zero them.
    storage_.resize_and_overwrite(capacity, [](char*, std::size_t n) { return n; });
#else
    storage_.resize(capacity);
#endif
    cursor_ = begin() + used;
    limit_ = begin() + capacity;
  }

  String storage_;
  char* cursor_ = nullptr;
  char* limit_ = nullptr;
};

// Encodes texts as CSV fields. Built once per write: the bytes that force
// quoting are in a table, so an unquoted text costs one scan and one copy.
class FieldEncoder {
 public:
  FieldEncoder(std::string_view sep, bool quote_all) : always_quote_(quote_all || sep.empty()) {
    forces_quotes_['"'] = forces_quotes_['\n'] = forces_quotes_['\r'] = true;
    if (sep.size() == 1) {
      forces_quotes_[static_cast<unsigned char>(sep[0])] = true;
    } else {
      long_sep_ = sep;
    }
  }

  // Room `put` needs at most for `text`: every byte a doubled quote, plus
  // the enclosing quotes.
  static std::size_t worst_case(std::string_view text) noexcept { return 2 * text.size() + 2; }

  // Writes `text` as a field; `alone` says it is the only field of its line,
  // where an empty field would leave an empty line that readers skip, and
  // so is written as "".
  void put(Output& out, std::string_view text, bool alone) const noexcept {
    if (!needs_quotes(text) && !(alone && text.empty())) {
      out.put(text);
      return;
    }
    out.put('"');
    const char* p = text.data();
    const char* const end = p + text.size();
    while (const char* quote =
               static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end - p)))) {
      out.put(std::string_view(p, static_cast<std::size_t>(quote + 1 - p)));
      out.put('"');
      p = quote + 1;
    }
    out.put(std::string_view(p, static_cast<std::size_t>(end - p)));
    out.put('"');
  }

 private:
  bool needs_quotes(std::string_view text) const noexcept {
    if (always_quote_) return true;
    for (const char c : text) {
      if (forces_quotes_[static_cast<unsigned char>(c)]) return true;
    }
    return !long_sep_.empty() && text.find(long_sep_) != std::string_view::npos;
  }

  std::array<bool, 256> forces_quotes_{};
  std::string_view long_sep_;  // a separator of two or more bytes, searched for
  bool always_quote_;
};

// Encodes the header line and runs of records, each line ending with the
// newline.
class LineEncoder {
 public:
  LineEncoder(const RecordsetCore& recordset, const CsvWriteOptions& options)
      : recordset_(recordset),
        encoder_(options.sep, options.quote_all),
        sep_(options.sep),
        newline_(options.newline),
        missing_(options.missing) {}

  void header(Output& out) const {
    for (std::size_t i = 0; i < recordset_.width(); ++i)
      put_field(out, i, recordset_.names()[i].view());
    end_line(out);
  }

  // Records [first, last).
  void records(Output& out, std::size_t first, std::size_t last) const {
    const std::size_t width = recordset_.width();
    const RecordsetCore::Value* value = recordset_.values().data() + first * width;
    for (std::size_t r = first; r < last; ++r) {
      for (std::size_t i = 0; i < width; ++i, ++value) {
        put_field(out, i, *value ? (*value)->view() : missing_);
      }
      end_line(out);
    }
  }

 private:
  void put_field(Output& out, std::size_t i, std::string_view text) const {
    out.make_room(sep_.size() + FieldEncoder::worst_case(text));
    if (i != 0) out.put(sep_);
    encoder_.put(out, text, recordset_.width() == 1);
  }
  void end_line(Output& out) const {
    out.make_room(newline_.size());
    out.put(newline_);
  }

  const RecordsetCore& recordset_;
  const FieldEncoder encoder_;
  std::string_view sep_;
  std::string_view newline_;
  std::string_view missing_;
};

// Records per chunk of text encoded at a time: about a MiB of text for
// records of a few short fields.
constexpr std::size_t kChunkRecords = 16384;
// A recordset of fewer chunks is encoded on the calling thread alone.
constexpr std::size_t kMinChunksAhead = 4;
constexpr std::uint32_t kSlotsPerThread = 3;

struct EncodedChunk {
  Output text{0};
  std::exception_ptr thrown;
};

// Calls `write(text)` with the CSV text in pieces, in order: the header
// line, then the records chunk by chunk, encoded ahead on worker threads
// when there are many. Returns false as soon as a write does.
template <class Write>
bool encode(const RecordsetCore& recordset, const CsvWriteOptions& options, Write&& write) {
  const LineEncoder lines(recordset, options);
  Output header(0);
  lines.header(header);
  if (!write(header.view())) return false;

  const std::size_t chunks = (recordset.count() + kChunkRecords - 1) / kChunkRecords;
  const ChunkPlan plan = plan_chunks(chunks, kMinChunksAhead, kSlotsPerThread);
  Vec<EncodedChunk> encoded(plan.slots);
  bool written = true;
  make_and_take_in_order(
      static_cast<std::uint32_t>(chunks), plan.workers, plan.slots,
      [&](std::uint32_t slot, std::uint32_t chunk, std::size_t) {
        EncodedChunk& made = encoded[slot];
        made.text.clear();
        made.thrown = nullptr;
        try {
          const std::size_t first = std::size_t{chunk} * kChunkRecords;
          lines.records(made.text, first, std::min(first + kChunkRecords, recordset.count()));
        } catch (...) {
          made.thrown = std::current_exception();
        }
      },
      [&](std::uint32_t slot, std::uint32_t) {
        const EncodedChunk& made = encoded[slot];
        if (made.thrown) std::rethrow_exception(made.thrown);
        written = write(made.text.view());
        return written;
      });
  return written;
}

// Bytes write_csv will most likely produce, extrapolated from the first
// records: reading every value's length would cost a second pass over
// memory as large as the output. A short guess only means the output grows.
std::size_t estimate_size(const RecordsetCore& recordset, const CsvWriteOptions& options) {
  constexpr std::size_t kSample = 1024;
  const std::size_t width = recordset.width();
  const std::size_t sampled = std::min(recordset.count(), kSample);
  const auto& values = recordset.values();
  std::size_t texts = 0;
  for (std::size_t i = 0; i < sampled * width; ++i) {
    texts += values[i] ? values[i]->size() : options.missing.size();
  }
  if (sampled != 0) {
    const double per_record = static_cast<double>(texts) / static_cast<double>(sampled);
    texts = static_cast<std::size_t>(per_record * static_cast<double>(recordset.count()) * 1.05);
  }
  for (const SharedStr& name : recordset.names()) texts += name.size();

  const std::size_t lines = recordset.count() + 1;
  const std::size_t fields = lines * width;
  const std::size_t separators = fields * options.sep.size();
  const std::size_t quotes = options.quote_all || options.sep.empty() ? 2 * fields : texts / 32;
  return texts + separators + lines * options.newline.size() + quotes + 64;
}

CoreErr write_error(std::string_view path, int error) {
  return CoreErr::os_error(message("cannot write ", path, ": ", os_error_description(error)),
                           error);
}

bool write_all(int fd, const char* p, std::size_t n) noexcept {
  while (n > 0) {
    const ssize_t written = ::write(fd, p, n);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += written;
    n -= static_cast<std::size_t>(written);
  }
  return true;
}

// Closes a file left unfinished and removes it when it is a regular file.
void abandon(int fd, const String& path) noexcept {
  struct stat info{};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (regular) ::unlink(path.c_str());
}

}  // namespace

String write_csv(const RecordsetCore& recordset, const CsvWriteOptions& options) {
  Output out(estimate_size(recordset, options));
  encode(recordset, options, [&](std::string_view text) {
    out.make_room(text.size());
    out.put(text);
    return true;
  });
  return std::move(out).take();
}

Result<void> write_csv_file(std::string_view path, std::string_view shown_path,
                            const RecordsetCore& recordset, const CsvWriteOptions& options) {
  // open(2) needs a terminated path; `path` may not be one, and a path with
  // a NUL inside would silently name another file.
  if (path.find('\0') != std::string_view::npos) return fail(write_error(shown_path, EINVAL));
  const String c_path(path);
  const int fd = ::open(c_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(write_error(shown_path, errno));

  int error = 0;
  try {
    encode(recordset, options, [&](std::string_view text) {
      if (write_all(fd, text.data(), text.size())) return true;
      error = errno;
      return false;
    });
  } catch (...) {
    // Out of memory while encoding: the partial file goes, as for a
    // failed write.
    abandon(fd, c_path);
    throw;
  }

  struct stat info{};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error != 0) {
    if (regular) ::unlink(c_path.c_str());
    return fail(write_error(shown_path, error));
  }
  return {};
}

}  // namespace pyvorlan
