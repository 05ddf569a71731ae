// How the CSV reader treats the line breaks inside quoted fields.
//
// Outside quotes LF, CR LF and a lone CR all end a row, so a text read with
// Python's universal newlines (CR LF and lone CR turned into LF) parses into
// the same rows as the text itself; the two differ only inside quotes, where
// line breaks are field content. Reading in `universal` mode applies the
// translation there, to the quoted stretches alone, which gives the parse of
// the translated text without a translated copy of the whole text.
#pragma once

namespace pyvorlan {

enum class Newlines {
  keep,       // quoted line breaks stay as they are (in-memory text)
  universal,  // quoted CR LF and lone CR become LF (files, as Python reads them)
};

}  // namespace pyvorlan
