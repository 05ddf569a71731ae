// The CSV reader's scanning engine, shared by every output it builds.
//
// The dialect is fixed and forgiving, so reading never fails: only comma,
// double quote, CR and LF are special outside quotes; everything else,
// spaces included, is content. A quote may open anywhere in a field (text
// before it is kept, "ab"cd reads as abcd), a doubled quote inside quotes is
// one quote, and a quote left open takes the rest of the input literally.
// LF, CR LF and a lone CR each end a row; lines that hold nothing at all are
// skipped, while a line of spaces or of "" gives a row of one field. There
// is no BOM handling, no trimming and no comment syntax. In
// Newlines::universal mode the line breaks inside quotes are translated as
// Python's universal newlines would (newlines.hpp).
//
// read_csv makes one pass and hands each field to a sink as it is found:
//   sink.reserve(fields, rows)  once, with estimates for the whole text;
//   sink.field(text)            per field, in order; `text` views either the
//                               input or the reader's scratch buffer (for
//                               fields rebuilt from quotes), so a sink that
//                               keeps it must copy what is not in the input;
//   sink.end_row()              after the last field of each row;
//   sink.full()                 optional: asked after each row, true makes
//                               read_some() return so the caller can empty
//                               the sink before reading on.
//   sink.progress(read, total)  optional: told, at a few rows of a long
//                               text, how many of its bytes are read, so a
//                               sink can correct the room it reserved.
// Only this file includes the engine; each output instantiates it in its
// own .cpp file.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "csv/newlines.hpp"
#include "util/memory.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pyvorlan::csv_engine {

inline constexpr std::size_t kBlock = 64;

inline bool is_special(char c) noexcept {
  return c == ',' || c == '"' || c == '\r' || c == '\n';
}

// Where the four special bytes, and the quotes among them, sit in one
// 64-byte block: bit i stands for block[i].
struct BlockMasks {
  std::uint64_t special;
  std::uint64_t quotes;
};

inline BlockMasks block_masks(const char* block) noexcept {
  BlockMasks masks{0, 0};
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (std::size_t i = 0; i < kBlock; i += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
    const __m128i quotes = _mm_cmpeq_epi8(chunk, quote);
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, comma), quotes),
                     _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
    masks.special |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(special))} << i;
    masks.quotes |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(quotes))} << i;
  }
#else
  for (std::size_t i = 0; i < kBlock; ++i) {
    masks.special |= std::uint64_t{is_special(block[i])} << i;
    masks.quotes |= std::uint64_t{block[i] == '"'} << i;
  }
#endif
  return masks;
}

// Finds special bytes 64 at a time: a block's positions are computed at
// once as bit masks, and each lookup inside the block is a count of
// trailing zeros, so short fields (the common case) cost no rescan.
class Scanner {
 public:
  Scanner(const char* begin, const char* end) noexcept : base_(begin), end_(end), masks_{0, 0} {
    if (begin < end) load(begin);
  }

  // The first special byte at or after `p`, or the end of the input.
  const char* next_special(const char* p) noexcept {
    for (;;) {
      if (in_block(p)) {
        const std::uint64_t ahead = masks_.special & bits_from(p);
        if (ahead != 0) return base_ + __builtin_ctzll(ahead);
        p = base_ + kBlock;
      }
      if (p >= end_) return end_;
      load(p);
    }
  }

  // The first quote at or after `p`, or null. Past the current block, a
  // long quoted text is searched by memchr, which outruns the block masks.
  const char* next_quote(const char* p) noexcept {
    if (in_block(p)) {
      const std::uint64_t ahead = masks_.quotes & bits_from(p);
      if (ahead != 0) return base_ + __builtin_ctzll(ahead);
      p = base_ + kBlock;
      if (p >= end_) return nullptr;
    }
    return static_cast<const char*>(std::memchr(p, '"', static_cast<std::size_t>(end_ - p)));
  }

 private:
  bool in_block(const char* p) const noexcept { return p >= base_ && p < base_ + kBlock; }
  std::uint64_t bits_from(const char* p) const noexcept { return ~std::uint64_t{0} << (p - base_); }

  void load(const char* p) noexcept {
    base_ = p;
    if (end_ - p >= static_cast<std::ptrdiff_t>(kBlock)) {
      masks_ = block_masks(p);
      return;
    }
    // The last partial block, padded with a byte that is not special.
    char padded[kBlock];
    std::memset(padded, 'x', kBlock);
    std::memcpy(padded, p, static_cast<std::size_t>(end_ - p));
    masks_ = block_masks(padded);
  }

  const char* base_;
  const char* const end_;
  BlockMasks masks_;
};

// Room for the fields and rows of `text`, extrapolated from its first 64 KiB
// so that the vectors rarely grow, yet are not sized for the worst case.
template <class Sink>
void reserve_for(Sink& sink, std::string_view text) {
  constexpr std::size_t kSample = 64 * 1024;
  const std::size_t sample = std::min(text.size(), kSample);
  if (sample == 0) return;
  std::size_t commas = 0;
  std::size_t row_ends = 0;
  for (std::size_t i = 0; i < sample; ++i) {
    const char c = text[i];
    commas += c == ',';
    row_ends += c == '\n' || (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'));
  }
  const double scale = static_cast<double>(text.size()) / static_cast<double>(sample);
  const auto estimate = [scale](std::size_t count) {
    return static_cast<std::size_t>(static_cast<double>(count + 1) * scale * 1.05) + 16;
  };
  sink.reserve(estimate(commas + row_ends), estimate(row_ends));
}

template <class Sink>
class CsvReader {
 public:
  CsvReader(std::string_view text, Sink& sink, Newlines newlines = Newlines::keep)
      : p_(text.data()),
        begin_(text.data()),
        end_(text.data() + text.size()),
        pending_(p_),
        scanner_(p_, end_),
        sink_(sink),
        newlines_(newlines) {
    reserve_for(sink_, text);
    if (kSinkHasProgress && text.size() >= kProgressFrom) {
      checkpoint_ = text.size() / kFirstCheckpoint;
    }
  }

  void run() && {
    while (read_some()) {
    }
  }

  // Reads rows until the sink says it is full (asked after each row, for
  // sinks that have a full()) or the input ends; true when input remains,
  // to be read by the next call.
  bool read_some() {
    while (p_ < end_) {
      const char* special = scanner_.next_special(p_);
      if (special == end_) break;
      switch (*special) {
        case ',':
          finish_field(special);
          p_ = pending_ = special + 1;
          break;
        case '"':
          read_quoted(special);
          break;
        default: {
          // LF, CR LF or a lone CR.
          const char* next = special + 1;
          if (*special == '\r' && next < end_ && *next == '\n') ++next;
          const bool row_ended = row_has_content(special);
          if (row_ended) finish_row(special);
          p_ = pending_ = next;
          if (static_cast<std::size_t>(p_ - begin_) >= checkpoint_) [[unlikely]] {
            report_progress();
          }
          if (row_ended && sink_full()) return true;
          break;
        }
      }
    }
    if (row_has_content(end_)) finish_row(end_);
    p_ = pending_ = end_;
    return false;
  }

 private:
  // The first estimate of reserve_for comes from the text's first 64 KiB,
  // which in many files is a preamble of long lines before the short fields
  // of the data: a sink would then outgrow its room early and, doubling,
  // copy the growing block again and again. Told the counts at 1/64, 1/16
  // and 1/4 of the text, it corrects its room while what it holds is small.
  static constexpr std::size_t kProgressFrom = std::size_t{1} << 20;
  static constexpr std::size_t kFirstCheckpoint = 64;
  static constexpr std::size_t kCheckpointStep = 4;
  static constexpr std::size_t kLastCheckpoint = 4;
  static constexpr std::size_t kNoCheckpoint = SIZE_MAX;

  static constexpr bool kSinkHasProgress =
      requires(Sink& sink) { sink.progress(std::size_t{}, std::size_t{}); };

  void report_progress() {
    if constexpr (kSinkHasProgress) {
      const auto total = static_cast<std::size_t>(end_ - begin_);
      sink_.progress(static_cast<std::size_t>(p_ - begin_), total);
      checkpoint_ = checkpoint_ <= total / kLastCheckpoint / kCheckpointStep
                        ? checkpoint_ * kCheckpointStep
                        : kNoCheckpoint;
    }
  }

  bool sink_full() {
    if constexpr (requires { sink_.full(); }) {
      return sink_.full();
    } else {
      return false;
    }
  }

  // The field being read is, in order: what the buffer holds (once the
  // field has met a quote), or a quoted text taken whole from the input,
  // then the pending unquoted stretch.
  enum class Held { nothing, buffer, quoted };

  // Whether the row being read, up to `stop`, holds anything: a line with
  // no field, no text and no quote is an empty line and makes no row.
  bool row_has_content(const char* stop) const noexcept {
    return row_fields_ > 0 || stop > pending_ || row_saw_quote_;
  }

  void finish_field(const char* stop) {
    switch (held_) {
      case Held::nothing:
        sink_.field(std::string_view(pending_, static_cast<std::size_t>(stop - pending_)));
        break;
      case Held::quoted:
        // Only taken when the closing quote is followed by the field's end.
        sink_.field(
            std::string_view(quoted_begin_, static_cast<std::size_t>(quoted_end_ - quoted_begin_)));
        break;
      case Held::buffer:
        buffer_.append(pending_, stop);
        sink_.field(std::string_view(buffer_));
        buffer_.clear();
        break;
    }
    held_ = Held::nothing;
    ++row_fields_;
  }

  void finish_row(const char* stop) {
    finish_field(stop);
    sink_.end_row();
    row_fields_ = 0;
    row_saw_quote_ = false;
  }

  // `quote` opens a quoted stretch; text before it in the field is kept.
  // Leaves `p_` after the closing quote, or at the end when the quote is
  // never closed (then the rest of the input belongs to the field).
  //
  // The field is never held as `quoted` here: that is chosen only when the
  // byte after the closing quote ends the field, so the next special byte
  // the reader meets finishes the field before any further quote.
  void read_quoted(const char* quote) {
    row_saw_quote_ = true;
    const char* p = quote + 1;
    const char* close = scanner_.next_quote(p);

    // The usual quoted field, "text" standing alone: copied straight from
    // the input, without the buffer, unless its line breaks need translating.
    if (held_ == Held::nothing && pending_ == quote && close != nullptr &&
        (close + 1 == end_ || (is_special(close[1]) && close[1] != '"')) &&
        !needs_translation(p, close)) {
      held_ = Held::quoted;
      quoted_begin_ = p;
      quoted_end_ = close;
      p_ = pending_ = close + 1;
      return;
    }

    held_ = Held::buffer;
    buffer_.append(pending_, quote);
    for (;;) {
      if (close == nullptr) {
        append_quoted(p, end_);
        p_ = pending_ = end_;
        return;
      }
      append_quoted(p, close);
      if (close + 1 < end_ && close[1] == '"') {
        buffer_.push_back('"');
        p = close + 2;
        close = scanner_.next_quote(p);
        continue;
      }
      p_ = pending_ = close + 1;
      return;
    }
  }

  bool needs_translation(const char* begin, const char* end) const noexcept {
    return newlines_ == Newlines::universal &&
           std::memchr(begin, '\r', static_cast<std::size_t>(end - begin)) != nullptr;
  }

  // Appends quoted text to the buffer, translating its line breaks in
  // universal mode. A stretch of quoted text ends at a quote or at the end
  // of the input, so a CR LF pair never straddles two stretches and a CR
  // last in a stretch is a lone CR: translating stretch by stretch is
  // translating the whole text.
  void append_quoted(const char* begin, const char* end) {
    if (newlines_ == Newlines::keep) {
      buffer_.append(begin, end);
      return;
    }
    for (;;) {
      const auto* cr =
          static_cast<const char*>(std::memchr(begin, '\r', static_cast<std::size_t>(end - begin)));
      if (cr == nullptr) break;
      buffer_.append(begin, cr);
      buffer_.push_back('\n');
      begin = cr + 1;
      if (begin < end && *begin == '\n') ++begin;
    }
    buffer_.append(begin, end);
  }

  const char* p_;
  const char* const begin_;
  const char* const end_;
  const char* pending_;  // start of the unquoted text not yet in a field
  Scanner scanner_;
  Sink& sink_;
  const Newlines newlines_;
  Held held_ = Held::nothing;
  String buffer_;
  const char* quoted_begin_ = nullptr;
  const char* quoted_end_ = nullptr;
  bool row_saw_quote_ = false;
  std::size_t row_fields_ = 0;              // fields of the row being read
  std::size_t checkpoint_ = kNoCheckpoint;  // bytes read when report_progress() is due
};

template <class Sink>
void read_csv(std::string_view text, Sink& sink, Newlines newlines = Newlines::keep) {
  CsvReader<Sink>(text, sink, newlines).run();
}

}  // namespace pyvorlan::csv_engine
