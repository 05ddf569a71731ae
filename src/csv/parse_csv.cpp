#include "csv/parse_csv.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace pyvorlan {
namespace {

constexpr std::size_t kBlock = 64;

bool is_special(char c) noexcept {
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

// A new SharedStr holding `length` bytes from `begin`. Fields are mostly a
// few bytes long, where a call to memcpy costs more than the copy itself,
// so short lengths are copied inline with overlapping word moves.
inline SharedStr copy_text(const char* begin, std::size_t length) {
  if (length > 16) return SharedStr(std::string_view(begin, length));
  return SharedStr::build(length, [begin, length](char* out) {
    if (length >= 8) {
      std::uint64_t head, tail;
      std::memcpy(&head, begin, 8);
      std::memcpy(&tail, begin + length - 8, 8);
      std::memcpy(out, &head, 8);
      std::memcpy(out + length - 8, &tail, 8);
    } else if (length >= 4) {
      std::uint32_t head, tail;
      std::memcpy(&head, begin, 4);
      std::memcpy(&tail, begin + length - 4, 4);
      std::memcpy(out, &head, 4);
      std::memcpy(out + length - 4, &tail, 4);
    } else {
      for (std::size_t i = 0; i < length; ++i) out[i] = begin[i];
    }
  });
}

// Room for the fields and rows of `text`, extrapolated from its first 64 KiB
// so that the vectors rarely grow, yet are not sized for the worst case.
void reserve_for(TextRows& rows, std::string_view text) {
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
  rows.fields.reserve(estimate(commas + row_ends));
  rows.row_ends.reserve(estimate(row_ends));
}

class CsvParser {
 public:
  explicit CsvParser(std::string_view text)
      : p_(text.data()), end_(text.data() + text.size()), pending_(p_), scanner_(p_, end_) {
    reserve_for(rows_, text);
  }

  TextRows run() && {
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
          if (row_has_content(special)) finish_row(special);
          p_ = pending_ = next;
          break;
        }
      }
    }
    if (row_has_content(end_)) finish_row(end_);
    return std::move(rows_);
  }

 private:
  // The field being read is, in order: what the buffer holds (once the
  // field has met a quote), or a quoted text taken whole from the input,
  // then the pending unquoted stretch.
  enum class Held { nothing, buffer, quoted };

  // Whether the row being read, up to `stop`, holds anything: a line with
  // no field, no text and no quote is an empty line and makes no row.
  bool row_has_content(const char* stop) const noexcept {
    return rows_.fields.size() > row_start_ || stop > pending_ || row_saw_quote_;
  }

  void finish_field(const char* stop) {
    switch (held_) {
      case Held::nothing:
        rows_.fields.push_back(copy_text(pending_, static_cast<std::size_t>(stop - pending_)));
        return;
      case Held::quoted:
        // Only taken when the closing quote is followed by the field's end.
        rows_.fields.push_back(
            copy_text(quoted_begin_, static_cast<std::size_t>(quoted_end_ - quoted_begin_)));
        break;
      case Held::buffer:
        buffer_.append(pending_, stop);
        rows_.fields.emplace_back(std::string_view(buffer_));
        buffer_.clear();
        break;
    }
    held_ = Held::nothing;
  }

  void finish_row(const char* stop) {
    finish_field(stop);
    rows_.end_row();
    row_start_ = rows_.fields.size();
    row_saw_quote_ = false;
  }

  // `quote` opens a quoted stretch; text before it in the field is kept.
  // Leaves `p_` after the closing quote, or at the end when the quote is
  // never closed (then the rest of the input belongs to the field).
  void read_quoted(const char* quote) {
    row_saw_quote_ = true;
    const char* p = quote + 1;
    const char* close = scanner_.next_quote(p);

    // The usual quoted field, "text" standing alone: copied straight from
    // the input, without the buffer.
    if (held_ == Held::nothing && pending_ == quote && close != nullptr &&
        (close + 1 == end_ || (is_special(close[1]) && close[1] != '"'))) {
      held_ = Held::quoted;
      quoted_begin_ = p;
      quoted_end_ = close;
      p_ = pending_ = close + 1;
      return;
    }

    if (held_ == Held::quoted) buffer_.assign(quoted_begin_, quoted_end_);
    held_ = Held::buffer;
    buffer_.append(pending_, quote);
    for (;;) {
      if (close == nullptr) {
        buffer_.append(p, end_);
        p_ = pending_ = end_;
        return;
      }
      buffer_.append(p, close);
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

  const char* p_;
  const char* const end_;
  const char* pending_;  // start of the unquoted text not yet in a field
  Scanner scanner_;
  TextRows rows_;
  Held held_ = Held::nothing;
  String buffer_;
  const char* quoted_begin_ = nullptr;
  const char* quoted_end_ = nullptr;
  bool row_saw_quote_ = false;
  std::size_t row_start_ = 0;  // index in rows_.fields of the row's first field
};

}  // namespace

TextRows parse_csv(std::string_view text) {
  return CsvParser(text).run();
}

}  // namespace pyvorlan
