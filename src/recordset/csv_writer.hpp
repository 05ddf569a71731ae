// The CSV writer: a recordset as text, in memory or straight into a file.
//
// Output is a header line of the attribute names, then one line per record.
// A field is quoted when quote_all is set or when it holds the separator
// (an empty separator counts as held by every text), a double quote, LF or
// CR; inside quotes each double quote is doubled. A missing value is written
// as `missing`, encoded like any other text. A record of one empty field is
// written as "" (as Python's csv writer does): an empty line would be
// skipped by readers, losing the record. Every line ends with `newline`, the
// last one too.
//
// Writing to a file goes to the final path directly, through a buffer
// flushed about every MiB. When a write or the close fails the partial file
// is removed (if it is a regular file), so a failure never leaves a file
// that looks complete. Writing in place rather than to a temporary file and
// renaming keeps the target's inode, permissions and links, and lets the
// path be a device or a pipe. The file functions touch only core data, so
// the caller may run them without holding any interpreter lock.
#pragma once

#include <string_view>

#include "recordset/recordset_core.hpp"
#include "util/core_err.hpp"
#include "util/memory.hpp"

namespace pyvorlan {

struct CsvWriteOptions {
  String sep = ",";
  String missing;
  bool quote_all = false;
  String newline = "\n";
};

// The whole CSV text of `recordset`.
String write_csv(const RecordsetCore& recordset, const CsvWriteOptions& options);

// Creates or truncates the file at `path` (as the system takes it) and
// writes the same text write_csv gives. Fails with "cannot write
// <shown_path>: <OS description> (os error <errno>)", `shown_path` being the
// path as the caller wrote it.
Result<void> write_csv_file(std::string_view path, std::string_view shown_path,
                            const RecordsetCore& recordset, const CsvWriteOptions& options);

}  // namespace pyvorlan
