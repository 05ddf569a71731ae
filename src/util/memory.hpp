// Memory conventions of the core.
//
// Every heap allocation of the extension goes through mimalloc: the global
// operator new/delete are replaced inside the extension (see new_delete.cpp),
// and the few types that need an explicit allocator use `Allocator<T>`.
//
// `String` is the owned, growable text of the core. It exists because the
// standard `std::string` is explicitly instantiated inside libstdc++, whose
// out-of-line members would allocate with the process-wide operator new
// while our inlined members free with ours; a string type with its own
// allocator is instantiated entirely in our code, so both sides agree.
#pragma once

#include <mimalloc.h>

#include <memory>
#include <string>
#include <string_view>

namespace pyvorlan {

template <class T>
using Allocator = mi_stl_allocator<T>;

using String = std::basic_string<char, std::char_traits<char>, Allocator<char>>;

// A shared immutable record, its control block and object in one mimalloc
// allocation.
template <class T, class... Args>
std::shared_ptr<T> make_shared_record(Args&&... args) {
  return std::allocate_shared<T>(Allocator<T>{}, std::forward<Args>(args)...);
}

inline String to_string(std::string_view text) {
  return String(text);
}

}  // namespace pyvorlan
