/*
 * Defines the three cell-style enumerations, FontFamily, HorizontalAlignment and
 * VerticalAlignment, each from a fixed list of member names, and exports their definitions for
 * other files. add_table_styles adds them to the module in that order and stops at the first one
 * that fails.
 */
#include "py/table_styles.hpp"

namespace pyvorlan::py {
namespace {

constexpr const char* kFontFamilies[] = {"SERIF", "SANS_SERIF", "MONOSPACED"};
constexpr const char* kHorizontalAlignments[] = {"LEFT", "CENTER", "RIGHT", "JUSTIFY"};
constexpr const char* kVerticalAlignments[] = {"TOP", "CENTER", "BOTTOM", "JUSTIFY"};

}  // namespace

EnumDef font_family_def{"FontFamily", kFontFamilies};
EnumDef horizontal_alignment_def{"HorizontalAlignment", kHorizontalAlignments};
EnumDef vertical_alignment_def{"VerticalAlignment", kVerticalAlignments};

bool add_table_styles(PyObject* module) {
  return add_enum_class(module, font_family_def) &&
         add_enum_class(module, horizontal_alignment_def) &&
         add_enum_class(module, vertical_alignment_def);
}

}  // namespace pyvorlan::py
