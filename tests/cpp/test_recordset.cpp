// Schemas, recordsets and the CSV writer: uniqueness of names, the record
// width check, field quoting, and the file writer's success and failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "recordset/csv_writer.hpp"
#include "recordset/recordset_core.hpp"
#include "recordset/schema.hpp"
#include "util/message.hpp"

namespace pyvorlan {
namespace {

using Value = RecordsetCore::Value;

// Copies each view into a SharedStr, in order, so Schema::create can take a list literal of names.
Vec<SharedStr> texts(std::initializer_list<std::string_view> items) {
  Vec<SharedStr> out;
  for (std::string_view item : items) out.emplace_back(item);
  return out;
}

Value text(std::string_view value) {
  return SharedStr(value);
}

// Dereferences Schema::create without a check, so the names must be distinct, and expects each
// push to succeed, so each record needs exactly one value per name.
RecordsetCore sample(std::initializer_list<std::string_view> names,
                     std::initializer_list<Vec<Value>> records) {
  RecordsetCore recordset = RecordsetCore::with_capacity(*Schema::create(texts(names)), 2);
  for (const auto& record : records) EXPECT_TRUE(recordset.push(record).has_value());
  return recordset;
}

// Reads in 4096-byte chunks until read returns 0 at the end or -1 on an error; a file that cannot
// be opened gives an empty string.
String read_file(const char* path) {
  String content;
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return content;
  char chunk[4096];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) content.append(chunk, got);
  ::close(fd);
  return content;
}

TEST(Schema, FindsNamesAndRejectsTheFirstRepeat) {
  const auto schema = Schema::create(texts({"a", "b", "c"}));
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->index_of("c"), 2u);
  EXPECT_EQ(schema->index_of("z"), std::nullopt);
  EXPECT_EQ(*schema, *Schema::create(texts({"a", "b", "c"})));
  // In "a, b, b, a" the error names "b", the first name seen a second time, although "a" repeats
  // too.
  EXPECT_EQ(Schema::create(texts({"a", "b", "b", "a"})).error().text(), "Duplicate attribute: b");

  // Wide schemas are checked through a hash set; same verdict.
  Vec<SharedStr> wide;
  for (int i = 0; i < 100; ++i) wide.emplace_back(message("n", i));
  ASSERT_TRUE(Schema::create(wide).has_value());
  wide.emplace_back("n42");
  EXPECT_EQ(Schema::create(wide).error().text(), "Duplicate attribute: n42");
}

TEST(RecordsetCore, StoresRecordsFlatAndChecksWidth) {
  RecordsetCore recordset = sample({"a", "b"}, {{text("1"), std::nullopt}});
  EXPECT_EQ(recordset.push(Vec<Value>{text("x")}).error().text(), kRecordWidthMismatch);

  // One value where two are needed: end_record refuses it, and the lone "2" is dropped, since
  // record 1 below holds "3" and "" instead.
  recordset.push_value(text("2"));
  EXPECT_EQ(recordset.end_record().error().text(), kRecordWidthMismatch);
  recordset.push_value(text("3"));
  recordset.push_value(text(""));
  EXPECT_TRUE(recordset.end_record().has_value());

  // values() is flat and record-major: 2 records of width 2 give 4 values, and value(r, c) reads
  // index r * 2 + c.
  const SharedRecordset shared = std::move(recordset).share();
  EXPECT_EQ(shared->count(), 2u);
  EXPECT_EQ(shared->width(), 2u);
  EXPECT_EQ(shared->values().size(), 4u);
  EXPECT_EQ(shared->value(0, 0), text("1"));
  EXPECT_EQ(shared->value(0, 1), std::nullopt);
  EXPECT_EQ(shared->value(1, 0), text("3"));
  EXPECT_EQ(shared->value(1, 1), text(""));
}

// Only fields holding the separator, a quote, a line feed or a carriage return are quoted, with
// inner quotes doubled; a missing value and an empty text both write nothing.
TEST(WriteCsv, QuotesOnlyWhatNeedsIt) {
  const RecordsetCore recordset =
      sample({"name", "note, more"}, {{text("plain"), text("say \"hi\"")},
                                      {text("two\nlines"), std::nullopt},
                                      {text(""), text("\r")}});
  EXPECT_EQ(write_csv(recordset, {}),
            "name,\"note, more\"\n"
            "plain,\"say \"\"hi\"\"\"\n"
            "\"two\nlines\",\n"
            ",\"\r\"\n");
}

TEST(WriteCsv, OptionsShapeEveryField) {
  const RecordsetCore recordset = sample({"a", "b"}, {{text("x;y"), std::nullopt}});
  EXPECT_EQ(write_csv(recordset, {.sep = ";", .missing = "NA", .newline = "\r\n"}),
            "a;b\r\n\"x;y\";NA\r\n");
  EXPECT_EQ(write_csv(recordset, {.quote_all = true}), "\"a\",\"b\"\n\"x;y\",\"\"\n");
  // Under "::", "x;y" needs no quotes, but the missing text "m::" holds the separator and is
  // quoted like any field.
  EXPECT_EQ(write_csv(recordset, {.sep = "::", .missing = "m::"}), "a::b\nx;y::\"m::\"\n");
  // An empty separator quotes every field, the missing one as an empty pair of quotes.
  EXPECT_EQ(write_csv(recordset, {.sep = ""}), "\"a\"\"b\"\n\"x;y\"\"\"\n");
  // No attributes and no records still yield one header line holding only the newline.
  EXPECT_EQ(write_csv(RecordsetCore::with_capacity(Schema(), 0), {}), "\n");
}

TEST(WriteCsvFile, WritesTheSameBytes) {
  char dir[] = "/tmp/pyvorlan_csv_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const String path = message(dir, "/out.csv");
  RecordsetCore recordset = RecordsetCore::with_capacity(*Schema::create(texts({"k", "v"})), 0);
  // Enough records for many chunks, encoded ahead on worker threads: the
  // text must still come out in record order.
  String expected = "k,v\n";
  for (int i = 0; i < 200000; ++i) {
    const bool missing = i % 7 == 0;
    recordset.push_value(text(message("key", i)));
    recordset.push_value(missing ? std::nullopt : text("some value, quoted"));
    ASSERT_TRUE(recordset.end_record().has_value());
    expected += message("key", i, ",", missing ? "-" : "\"some value, quoted\"", "\n");
  }
  // Only missing is set; the expected text shows the defaults of a comma separator and a line
  // feed.
  const CsvWriteOptions options{.missing = "-"};
  ASSERT_TRUE(write_csv_file(path, path, recordset, options).has_value());
  // Wrapping the comparison in EXPECT_TRUE keeps a failure from printing both multi-megabyte
  // texts.
  EXPECT_TRUE(read_file(path.c_str()) == expected);
  EXPECT_TRUE(write_csv(recordset, options) == expected);
  ::unlink(path.c_str());
  ::rmdir(dir);
}

// The message joins the path, the system's error text and errno: 2 for a missing directory, 28 for
// /dev/full, whose writes fail for lack of space.
TEST(WriteCsvFile, ReportsTheOsError) {
  const RecordsetCore recordset = sample({"a"}, {{text("1")}});
  EXPECT_EQ(
      write_csv_file("/no/such/dir/out.csv", "/no/such/dir/out.csv", recordset, {}).error().text(),
      "cannot write /no/such/dir/out.csv: No such file or directory (os error 2)");
  if (::access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(write_csv_file("/dev/full", "/dev/full", recordset, {}).error().text(),
              "cannot write /dev/full: No space left on device (os error 28)");
  }
}

}  // namespace
}  // namespace pyvorlan
