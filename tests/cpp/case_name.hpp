// Test support: parametrized cases named by the `name` field of their case
// record.
//
// ctest lists every case by its name and pads each line to the longest one,
// so a name that repeated the case's texts (which may hold any bytes, escaped
// into long runs) would stretch every line of the run. A short name that says
// what the case is about reads better there and in a failure report, which
// prints the case's texts anyway (through its PrintTo).
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace pyvorlan::test_support {

// The name generator for INSTANTIATE_TEST_SUITE_P. GoogleTest itself rejects
// a name that is not [A-Za-z0-9_]+ or that repeats within an instantiation.
struct CaseName {
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return std::string(info.param.name);
  }
};

}  // namespace pyvorlan::test_support
