#include "libs/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include <string>

namespace zyx::dynlib {
namespace {

// libm stands in for any library: every process here can open it.
TEST(Library, BindsWhatItHasAndNamesTheFirstFailure) {
  Library m("libm.so.6");
  double (*cosine)(double) = nullptr;
  m.Bind("cos", &cosine);
  ASSERT_EQ(m.Error(), "");
  ASSERT_NE(cosine, nullptr);
  EXPECT_EQ(cosine(0.0), 1.0);

  // A missing name leaves the pointer null and is reported; later misses
  // keep the first report, and names found after it still bind.
  void (*missing)() = [] {};
  m.Bind("zyx_no_such_function", &missing);
  EXPECT_EQ(missing, nullptr);
  m.Bind("zyx_another_missing_one", &missing);
  double (*sine)(double) = nullptr;
  m.Bind("sin", &sine);
  EXPECT_NE(sine, nullptr);
  EXPECT_EQ(m.Error(), "libm.so.6 has no zyx_no_such_function");

  // A library that is not there: every bind is null, the error names it.
  Library none("libzyx-not-installed.so.0");
  double (*f)(double) = cosine;
  none.Bind("cos", &f);
  EXPECT_EQ(f, nullptr);
  const std::string prefix = "cannot load libzyx-not-installed.so.0: ";
  ASSERT_GT(none.Error().size(), prefix.size()) << none.Error();
  EXPECT_EQ(none.Error().substr(0, prefix.size()), prefix);
}

}  // namespace
}  // namespace zyx::dynlib
