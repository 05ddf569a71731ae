#include "util/regex_cache.hpp"

#include <re2/re2.h>

#include <functional>
#include <mutex>

#include "util/memory.hpp"
#include "util/message.hpp"
#include "util/regex_dialect.hpp"

namespace pyvorlan {
namespace {

// Hashes String keys and string_view probes alike, so a lookup needs no copy
// of the key.
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

using PatternMap = HashMap<String, CompiledRegex, KeyHash, std::equal_to<>>;

// A key is one byte telling how the pattern is compiled, then the pattern
// text exactly as the caller gave it.
enum class Form : char { plain = 'p', whole = 'w' };

struct Cache {
  std::mutex mutex;
  PatternMap entries;
};

// Made on first use and deliberately never destroyed: worker threads may
// still be matching while the process exits, and nothing is gained by
// freeing the entries then.
Cache& cache() {
  static Cache* const instance = new Cache();
  return *instance;
}

String anchored(std::string_view pattern) {
  String text;
  text.reserve(pattern.size() + 6);
  text += "^(?:";
  text += pattern;
  text += ")$";
  return text;
}

Result<CompiledRegex> compile(Form form, std::string_view pattern) {
  Result<String> translated = translate_regex(pattern);
  auto invalid = [&](std::string_view description) {
    return fail(message("Invalid regex '",
                        form == Form::whole ? anchored(pattern) : String(pattern),
                        "': ", description));
  };
  if (!translated) return invalid(translated.error().text());
  if (form == Form::whole) *translated = anchored(*translated);
  re2::RE2::Options options;
  options.set_log_errors(false);  // errors are reported to the caller, never printed
  options.set_max_mem(kMaxCompiledRegexBytes);
  std::shared_ptr<re2::RE2> compiled = make_shared_record<re2::RE2>(
      re2::StringPiece(translated->data(), translated->size()), options);
  // error() is libre2's own std::string: only read it, into our String.
  if (!compiled->ok()) return invalid(std::string_view(compiled->error()));
  return compiled;
}

Result<CompiledRegex> lookup(Form form, std::string_view pattern) {
  String key;
  key.reserve(pattern.size() + 1);
  key += static_cast<char>(form);
  key += pattern;
  Cache& c = cache();
  // Held across lookup, compilation and insertion, so that two threads
  // asking for the same new pattern never both compile it.
  std::lock_guard<std::mutex> lock(c.mutex);
  if (auto found = c.entries.find(key); found != c.entries.end()) return found->second;
  Result<CompiledRegex> compiled = compile(form, pattern);
  if (compiled) c.entries.emplace(std::move(key), *compiled);
  return compiled;
}

}  // namespace

Result<CompiledRegex> cached_regex(std::string_view pattern) {
  return lookup(Form::plain, pattern);
}

Result<CompiledRegex> cached_whole_regex(std::string_view pattern) {
  return lookup(Form::whole, pattern);
}

}  // namespace pyvorlan
