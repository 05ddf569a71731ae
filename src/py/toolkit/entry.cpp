#include "py/toolkit/entry.hpp"

#include <mutex>

#include "util/memory.hpp"

namespace pyvorlan::py {
namespace {

// The generated docstrings. Method tables and classes point at them for the
// life of the process, so they are kept until it ends.
const char* keep(String text) {
  static std::mutex mutex;
  static auto* texts = new Vec<UniqueRecord<String>>();
  std::lock_guard lock(mutex);
  texts->push_back(make_unique_record<String>(std::move(text)));
  return texts->back()->c_str();
}

}  // namespace

const char* signature_doc(const SignatureInfo& sig, Callable callable, const char* doc) {
  String text = sig.function;
  text += '(';
  bool first = true;
  const auto separate = [&] {
    if (!first) text += ", ";
    first = false;
  };
  if (callable == Callable::method) {
    separate();
    text += "$self";
  }
  bool star_written = false;
  for (int i = 0; i < sig.count; ++i) {
    const ParamInfo& p = sig.params[i];
    separate();
    if (p.kind == ParamKind::rest) {
      text += '*';
      star_written = true;
    } else if (p.kind == ParamKind::keyword_only && !star_written) {
      text += "*, ";
      star_written = true;
    }
    text += p.name;
    if (p.default_text != nullptr) {
      text += '=';
      text += p.default_text;
    }
  }
  text += ")\n--\n\n";
  if (doc != nullptr) text += doc;
  return keep(std::move(text));
}

}  // namespace pyvorlan::py
