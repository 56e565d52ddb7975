// A small module for the tool tests: one function that multiplies.
#ifndef VORL_TEST_SMALLINPUT_H
#define VORL_TEST_SMALLINPUT_H

namespace vorl::testing {

inline constexpr const char *smallInput = "fn.def <name = \"f\", type = (i32) -> i32> {\n^bb0(%x: i32):\n"
                                          "  %m = num.const <value = 424242 : i32> -> i32\n"
                                          "  %y = num.mul(%x, %m) -> i32\n  %z = num.add(%y, %x) -> i32\n  fn.ret(%z)\n}\n";

} // namespace vorl::testing

#endif // VORL_TEST_SMALLINPUT_H
