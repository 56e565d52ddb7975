/*
 * Parses a small function that adds one to its argument, then prints the module twice, plainly and
 * with debug info; just the parse is asserted.
 */
#include "IRTestUtil.h"
using namespace vorl;
using vorl::testing::IRTest;
TEST_F(IRTest, Smoke) {
  auto m = parse(R"(
builtin.module {
  fn.def <name = "main", type = (i32) -> i32> {
  ^entry(%x: i32):
    %one = num.const <value = 1 : i32> -> i32
    %y = num.add(%x, %one) -> i32
    fn.ret(%y)
  }
}
)");
  ASSERT_TRUE(m) << errors;
  std::string s = print(m.get());
  std::cout << s;
  std::cout << print(m.get(), OpPrintingFlags().enableDebugInfo());
}
