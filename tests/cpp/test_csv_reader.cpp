// The CSV reader and its input helpers: the dialect's rules one by one, the
// UTF-8 check against what a strict decoder rejects, and universal-newline
// reading against translating the text first.
#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

#include "csv/csv_fields.hpp"
#include "csv/csv_prefetch.hpp"
#include "csv/csv_table.hpp"
#include "csv/parse_csv.hpp"
#include "csv/text_input.hpp"
#include "printable.hpp"

namespace pyvorlan {
namespace {

using namespace std::string_view_literals;
using Rows = Vec<Vec<std::string_view>>;

// The rows as views; valid while `rows` lives.
Rows views_of(const TextRows& rows) {
  Rows out;
  for (std::size_t i = 0; i < rows.row_count(); ++i) {
    out.emplace_back();
    for (const SharedStr& field : rows.row(i)) out.back().push_back(field.view());
  }
  return out;
}

void expect_csv(std::string_view text, const Rows& expected) {
  const TextRows rows = parse_csv(text);
  EXPECT_EQ(views_of(rows), expected) << "input: " << text;
}

TEST(ParseCsv, PlainRowsAndRowEnds) {
  expect_csv("a,b\r\nc", {{"a", "b"}, {"c"}});
  expect_csv("a,b\n", {{"a", "b"}});
  expect_csv("a\nb\rc\r\nd", {{"a"}, {"b"}, {"c"}, {"d"}});
  expect_csv("a\r\rb\r", {{"a"}, {"b"}});
  expect_csv(" a , b ", {{" a ", " b "}});
}

TEST(ParseCsv, EmptyLinesAndEmptyFields) {
  expect_csv("", {});
  expect_csv("\n\n\n", {});
  expect_csv(",", {{"", ""}});
  expect_csv("a,\n\n,b", {{"a", ""}, {"", "b"}});
  expect_csv("  \n", {{"  "}});
  expect_csv("\"\"\n\"\"", {{""}, {""}});
  expect_csv("\"", {{""}});
}

TEST(ParseCsv, Quotes) {
  expect_csv("\"x,\ny\",z", {{"x,\ny", "z"}});
  expect_csv("\"say \"\"hi\"\"\"", {{"say \"hi\""}});
  expect_csv("ab\"cd\"ef", {{"abcdef"}});
  expect_csv("a\"\"b", {{"ab"}});
  expect_csv("\"abc\nd", {{"abc\nd"}});
  expect_csv("x,\"open,\r\n\"\"rest", {{"x", "open,\r\n\"rest"}});
  expect_csv("\"a\"\r\n", {{"a"}});
}

TEST(ParseCsv, KeepsByteOrderMarkAndLongFields) {
  expect_csv("\xEF\xBB\xBFh,i", {{"\xEF\xBB\xBFh", "i"}});
  // Fields longer than one scan step, special bytes at every offset.
  String text;
  Rows expected;
  String long_field(40, 'x');
  for (std::size_t i = 0; i < 40; ++i) {
    text.append(long_field.data(), i);
    text.append(",y\n");
    expected.push_back({std::string_view(long_field.data(), i), "y"});
  }
  expect_csv(text, expected);
}

// A text of many rows with quoted, rebuilt fields among plain ones.
String many_rows(std::size_t count) {
  String text;
  for (std::size_t i = 0; i < count; ++i) {
    const String n(std::to_string(i));
    text += n + ",\"q\"\"" + n + "\",plain\n";
  }
  return text;
}

// Every row a reader hands out, batch by batch, as a consumer of the marks
// sees it: a field marked as a repeat reads the text its slot kept, so a
// wrong mark shows as a wrong field.
template <class Reader>
Vec<Vec<String>> read_all(Reader& reader) {
  Vec<Vec<String>> rows;
  Vec<String> kept(reader.recent_slot_count());
  CsvFields batch;
  bool more = true;
  while (more) {
    more = reader.next(batch);
    EXPECT_EQ(batch.marks.size(), batch.fields.size());
    std::size_t begin = 0;
    for (std::size_t end : batch.row_ends) {
      Vec<String>& row = rows.emplace_back();
      for (std::size_t i = begin; i < end; ++i) {
        const RecentTexts::Mark mark = batch.marks[i];
        if (mark == RecentTexts::kUnmarked) {
          row.emplace_back(batch.fields[i]);
        } else if (RecentTexts::repeats(mark)) {
          row.push_back(kept[RecentTexts::slot_of(mark)]);
        } else {
          row.push_back(kept[RecentTexts::slot_of(mark)] = String(batch.fields[i]));
        }
      }
      begin = end;
    }
  }
  return rows;
}

Vec<Vec<String>> copies_of(const TextRows& rows) {
  Vec<Vec<String>> out;
  for (std::size_t i = 0; i < rows.row_count(); ++i) {
    out.emplace_back();
    for (const SharedStr& field : rows.row(i)) out.back().emplace_back(field.view());
  }
  return out;
}

TEST(CsvBatchReader, BatchesTogetherAreTheWholeParse) {
  const String text = many_rows(500);
  CsvBatchReader reader(text, 7);
  EXPECT_EQ(read_all(reader), copies_of(parse_csv(text)));
}

// Rows of short texts that recur, 5,000 of them: more than fit the marks'
// table without two landing on one slot.
String recurring_rows(std::size_t count) {
  String text;
  for (std::size_t i = 0; i < count; ++i) {
    text += String(std::to_string(i * 7919 % 5000)) + ",v" + String(std::to_string(i % 4999)) +
            ",\"q\"\"" + String(std::to_string(i % 13)) + "\"\n";
  }
  return text;
}

TEST(CsvPrefetchingReader, ThreadedAndInlineReadTheSameRows) {
  for (const String& text : {many_rows(2000), recurring_rows(40000)}) {
    const auto expected = copies_of(parse_csv(text));
    for (std::size_t threaded_from : {std::size_t{0}, text.size() + 1}) {
      CsvPrefetchingReader reader(text, 5, threaded_from);
      EXPECT_EQ(read_all(reader), expected) << "threaded_from " << threaded_from;
    }
  }
}

TEST(CsvPrefetchingReader, StopsWhenDroppedEarly) {
  const String text = many_rows(2000);
  for (int round = 0; round < 20; ++round) {
    CsvPrefetchingReader reader(text, 3, 0);
    CsvFields batch;
    ASSERT_TRUE(reader.next(batch));
    EXPECT_EQ(batch.fields.front(), "0");
  }  // the destructor must stop the reading thread, not hang or read on
}

TEST(CsvPrefetchingReader, EmptyTextEndsAtOnce) {
  CsvPrefetchingReader reader("", 3, 0);
  CsvFields batch;
  EXPECT_FALSE(reader.next(batch));
  EXPECT_TRUE(batch.row_ends.empty());
  EXPECT_FALSE(reader.next(batch));
}

TEST(FirstInvalidUtf8, AcceptsValidText) {
  EXPECT_EQ(first_invalid_utf8(""), std::nullopt);
  EXPECT_EQ(first_invalid_utf8("plain ascii, long enough for words"), std::nullopt);
  EXPECT_EQ(first_invalid_utf8("\xC2\x80 \xDF\xBF \xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 "
                               "\xF0\x90\x80\x80 \xF4\x8F\xBF\xBF"),
            std::nullopt);
}

TEST(FirstInvalidUtf8, ReportsStartOfBadSequence) {
  EXPECT_EQ(first_invalid_utf8("abc\x80"), 3u);              // stray continuation
  EXPECT_EQ(first_invalid_utf8("abcdefghij\xC0\xAF"), 10u);  // overlong lead
  EXPECT_EQ(first_invalid_utf8("a\xE0\x80\x80"), 1u);        // overlong 3-byte
  EXPECT_EQ(first_invalid_utf8("ab\xED\xA0\x80"), 2u);       // surrogate
  EXPECT_EQ(first_invalid_utf8("\xF4\x90\x80\x80"), 0u);     // above U+10FFFF
  EXPECT_EQ(first_invalid_utf8("\xF5\x80\x80\x80"), 0u);
  EXPECT_EQ(first_invalid_utf8("x\xE2\x82"), 1u);             // cut off by the end
  EXPECT_EQ(first_invalid_utf8("\xC3\xA9\xE2\x28\xA1"), 2u);  // bad continuation
  EXPECT_EQ(first_invalid_utf8("\xFF"), 0u);
}

// Python's universal newlines over a whole text, the plain way: the oracle
// that reading in Newlines::universal mode must agree with.
String translated(std::string_view text) {
  String out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

// A table's texts row by row, or the message it failed with.
Vec<Vec<String>> texts_of(const Result<SyntaxCore>& table) {
  if (!table) return {{String("error: ") + String(table.error().text())}};
  Vec<Vec<String>> rows(table->num_rows());
  for (std::uint32_t r = 0; r < table->num_rows(); ++r) {
    for (std::uint32_t c = 0; c < table->num_cols(); ++c) {
      rows[r].emplace_back(table->cell(r, c).text());
    }
  }
  return rows;
}

void expect_universal_is_translated_parse(std::string_view text) {
  EXPECT_EQ(texts_of(read_csv_table(text, Newlines::universal)),
            texts_of(read_csv_table(translated(text), Newlines::keep)))
      << "input: " << test_support::escaped(text);
}

TEST(ReadCsvTable, LongPreambleThenShortFields) {
  // The cells outgrow the room guessed from the text's start; the table must
  // still hold every row, padded as parse_csv's rows would be.
  String text;
  for (int i = 0; i < 1500; ++i) text += "a preamble line, much longer than the fields below it\n";
  text += many_rows(50000);
  const TextRows rows = parse_csv(text);
  Vec<Vec<String>> expected;
  for (std::size_t r = 0; r < rows.row_count(); ++r) {
    expected.emplace_back();
    for (const SharedStr& field : rows.row(r)) expected.back().emplace_back(field.view());
    expected.back().resize(3);
  }
  EXPECT_EQ(texts_of(read_csv_table(text)), expected);
}

TEST(ReadCsvTable, DenserRowsAfterALargeStartOutgrowTheRoomFaultedInAhead) {
  // The room guessed from the start is large enough (tens of megabytes of
  // cells) that its pages are faulted in on a worker while the reader fills
  // it; the denser rows later make the cells move to a larger block twice
  // over (once at a checkpoint, then field by field), and the worker must be
  // stopped before each move. Every cell must still hold its field.
  String text;
  while (text.size() < 2'500'000) text += "aaaaaaaa,bbbbbbbb,cccccccc,dddddddd\n";
  while (text.size() < 8'000'000) text += "1,2,3,4\n";
  const TextRows rows = parse_csv(text);
  const Result<SyntaxCore> table = read_csv_table(text);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->num_rows(), rows.row_count());
  ASSERT_EQ(table->num_cols(), 4u);
  for (std::uint32_t r = 0; r < table->num_rows(); ++r) {
    for (std::uint32_t c = 0; c < 4; ++c) {
      ASSERT_EQ(table->cell(r, c).text(), rows.row(r)[c].view()) << "row " << r;
    }
  }
}

TEST(UniversalNewlines, TranslatesOnlyInsideQuotes) {
  using Texts = Vec<Vec<String>>;
  const struct {
    std::string_view text;
    Texts keep;
    Texts universal;
  } cases[] = {
      {"\"a\r\nb\",c\r\n", {{"a\r\nb", "c"}}, {{"a\nb", "c"}}},
      {"\"a\rb\"\r\"\r\"", {{"a\rb"}, {"\r"}}, {{"a\nb"}, {"\n"}}},
      {"\"a\r\r\nb\"", {{"a\r\r\nb"}}, {{"a\n\nb"}}},
      // A CR just before a doubled quote is a lone CR.
      {"\"a\r\"\"\nb\"", {{"a\r\"\nb"}}, {{"a\n\"\nb"}}},
      // Text before and after the quotes joins the field.
      {"ab\"c\r\nd\"e\r\nf", {{"abc\r\nde"}, {"f"}}, {{"abc\nde"}, {"f"}}},
      // An unterminated quote takes the rest, translated, CR last included.
      {"x,\"open\r\nrest\r", {{"x", "open\r\nrest\r"}}, {{"x", "open\nrest\n"}}},
      // Outside quotes nothing changes: CR, LF and CR LF end rows alike.
      {"x\r\r\ny\rz\n", {{"x"}, {"y"}, {"z"}}, {{"x"}, {"y"}, {"z"}}},
      {"\r\n\r\n",
       {{"error: numRows must be positive: 0"}},
       {{"error: numRows must be positive: 0"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(texts_of(read_csv_table(c.text, Newlines::keep)), c.keep)
        << "input: " << test_support::escaped(c.text);
    EXPECT_EQ(texts_of(read_csv_table(c.text, Newlines::universal)), c.universal)
        << "input: " << test_support::escaped(c.text);
    expect_universal_is_translated_parse(c.text);
  }
}

TEST(UniversalNewlines, AgreesWithTranslatingFirstOnRandomTexts) {
  // Short texts over the special bytes and one ordinary one reach every
  // state of the reader; long quoted runs cross the scanner's blocks.
  std::mt19937 random(20240611);
  constexpr std::string_view kAlphabet = "a,\"\r\n";
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = static_cast<std::size_t>(random() % 24);
    String text;
    for (std::size_t i = 0; i < length; ++i) text.push_back(kAlphabet[pick(random)]);
    expect_universal_is_translated_parse(text);
  }
  for (int round = 0; round < 200; ++round) {
    String text;
    for (int piece = 0; piece < 12; ++piece) {
      text.append(random() % 90, 'q');
      text.push_back(kAlphabet[pick(random)]);
    }
    expect_universal_is_translated_parse(text);
  }
}

}  // namespace
}  // namespace pyvorlan
