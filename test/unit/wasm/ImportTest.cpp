// The WebAssembly import on bytes built here (malformed and refused input)
// and on the real modules of Debian and npm packages: each imports
// completely, verifies, round-trips through print and parse, and stays
// valid through canonicalize, cse and symbol-dce.
#include "IRTestUtil.h"

#include "vorl/host/pass/PassManager.h"
#include "vorl/host/pass/Passes.h"
#include "vorl/dialects/Fn.h"
#include "vorl/wasm/Import.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vorl;
using vorl::testing::IRTest;

namespace {
// Feeds WebAssembly modules to the importer and checks the resulting IR or the reported error.
// Small helpers wrap hand-written bytes into sections and modules, encoding counts and sizes as
// LEB128, low seven bits first, so 128 becomes 80 01. With the 8-byte header, the first section
// has its id at byte 8, its size at 9 and its content at 10, and the expected error offsets build
// on that. Modules installed on the machine go through the same import and then through printing,
// parsing and the passes.
std::string leb(uint64_t v) {
  std::string s;
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    s += char(v ? b | 0x80 : b);
  } while (v);
  return s;
}
// The length is taken from the content, so it is correct by construction; cases that need a wrong
// one spell out the bytes instead.
std::string section(uint8_t id, const std::string &content) { return char(id) + leb(content.size()) + content; }
// The length is given because the literal begins with a NUL, where a plain C string would end.
const std::string header("\0asm\1\0\0\0", 8);

/// A module of one function `() -> results` whose body (after its locals) is `code`.
std::string oneFunction(const std::string &results, const std::string &code) {
  // Each byte of `results` is one value type, so its size is also the result count. "\x7f" gives
  // 01 60 00 01 7f: one function type, no parameters, one i32 result.
  std::string type = std::string("\x01\x60\x00", 3) + leb(results.size()) + results;
  // The zero byte says that there are no groups of locals. It is built by count because the
  // literal "\0" would append nothing.
  std::string body = std::string(1, '\0') + code;
  return header + section(1, type) + section(3, std::string("\x01\x00", 2)) +
         section(10, "\x01" + leb(body.size()) + body);
}

/// A module of one function `() -> ()` with `numLocals` i32 locals and `code` as its body.
std::string withLocals(uint32_t numLocals, const std::string &code) {
  // One group holds all the locals as a count and a type, so 2100 of them take four bytes: 01 b4
  // 10 7f.
  std::string body = "\x01" + leb(numLocals) + "\x7f" + code;
  return header + section(1, std::string("\x01\x60\x00\x00", 4)) + section(3, std::string("\x01\x00", 2)) +
         section(10, "\x01" + leb(body.size()) + body);
}

/// `depth` nested blocks, the k-th setting local k, then every local read
/// (or, without `readBack`, local 0 alone).
std::string nestedWrites(uint32_t depth, bool readBack = true) {
  std::string code;
  // Each round opens a block without a result and sets local k to 0. The blocks stay open, so each
  // one contains those that follow, until the run of 0x0b bytes closes them all.
  for (uint32_t k = 0; k < depth; ++k)
    code += std::string("\x02\x40\x41\x00\x21", 5) + leb(k);
  code += std::string(depth, '\x0b');
  // A local.get and a drop: the local counts as read after the blocks, and the operand stack stays
  // empty.
  for (uint32_t k = 0; k < (readBack ? depth : 1); ++k)
    code += "\x20" + leb(k) + "\x1a";
  return withLocals(depth, code + "\x0b");
}

class WasmImportTest : public IRTest {
protected:
  // Replaces `errors` on each call, so a caller has to look at the messages before importing
  // again. The handler is alive during the import, so its diagnostics are captured.
  OwningOpRef<ModuleOp> import(const std::string &bytes) {
    ScopedDiagnosticHandler capture(&context);
    auto module = wasm::importModule(bytes, "test.wasm", &context);
    errors = capture.str();
    return module;
  }
};
} // namespace

TEST_F(WasmImportTest, RefusesMalformedAndUnsupportedInputWithTheByteOffset) {
  const std::string i32("\x7f"), none;
  // Offsets point at the item refused. A section that runs past the end is reported at its id,
  // byte 8, but a size that does not fit its integer type at the size field, byte 9. The second of
  // two memories starts at 13: count at 10, first memory at 11 and 12. The br_table opcode is at
  // 31, after 14 bytes of header and type section, 4 of function section, 9 of code section and
  // body prefixes, and 4 of code.
  const struct {
    const char *what;
    std::string bytes;
    const char *message;
    long offset; // -1: not checked
  } cases[] = {
      {"empty", "", "not a WebAssembly module", 0},
      {"bad version", std::string("\0asm\2\0\0\0", 8), "unsupported version", 4},
      {"truncated section", header + std::string("\x01\x05\x01", 3), "runs past the end", 8},
      {"oversized section size", header + "\x01\xff\xff\xff\xff\x1f", "integer too large", 9},
      {"section size past the end", header + "\x01\xff\xff\xff\x0f", "runs past the end", 8},
      {"overlong LEB128", header + section(1, std::string("\x80\x80\x80\x80\x80\x00", 6)),
       "integer representation too long", 10},
      {"count past the end", header + section(1, "\x7f"), "larger than the rest of the input", 10},
      {"unknown section", header + section(14, ""), "unknown section id 14", 8},
      {"unknown opcode", oneFunction(none, "\xff\x0b"), "unknown opcode 0xff", -1},
      {"type mismatch", oneFunction(i32, std::string("\x43\0\0\0\0\x0b", 6)), "type mismatch: expected i32", -1},
      {"stack underflow", oneFunction(i32, "\x6a\x0b"), "the operand stack is empty", -1},
      {"values left over", oneFunction(none, std::string("\x41\x00\x0b", 3)), "values left on the stack", -1},
      {"function index", oneFunction(none, "\x10\x05\x0b"), "function index 5 out of range", -1},
      {"local index", oneFunction(none, "\x20\x03\x1a\x0b"), "local index 3 out of range", -1},
      {"branch depth", oneFunction(none, "\x0c\x05\x0b"), "branch depth 5 out of range", -1},
      {"no end", oneFunction(none, std::string("\x41\x00\x1a", 3)), "ends before its last 'end'", -1},
      {"SIMD", oneFunction(none, "\xfd\x0c\x0b"), "SIMD is not supported", -1},
      {"threads", oneFunction(none, "\xfe\x03\x0b"), "threads (atomic operations) is not supported", -1},
      {"exceptions", oneFunction(none, "\x08\x00\x0b"), "exception handling is not supported", -1},
      {"tail calls", oneFunction(none, "\x12\x00\x0b"), "tail calls is not supported", -1},
      {"reference types", oneFunction(none, std::string("\xd0\x70\x1a\x0b", 4)), "reference types", -1},
      {"a br_table of more targets than an op has successors",
       oneFunction(none, std::string("\x02\x40\x41\x00\x0e", 5) + leb(65535) + std::string(65536, '\0') + "\x0b\x0b"),
       "a br_table of 65535 targets (at most 65534) is not supported", 31},
      {"nested blocks carrying more locals than the importer builds", nestedWrites(2100),
       "function 0: more than 2097152 locals carried in all through its nested blocks is not supported", 23},
      {"v128 type", header + section(1, std::string("\x01\x60\x01\x7b\x00", 5)), "SIMD (v128) is not supported", 13},
      {"externref type", header + section(1, std::string("\x01\x60\x01\x6f\x00", 5)), "reference types", 13},
      {"memory64", header + section(5, std::string("\x01\x04\x01", 3)), "memory64 is not supported", 11},
      {"shared memory", header + section(5, std::string("\x01\x03\x01\x01", 4)), "threads (shared memory)", 11},
      {"two memories", header + section(5, std::string("\x02\x00\x01\x00\x01", 5)), "multiple memories", 13},
      {"tag section", header + section(13, ""), "exception handling (tag section)", 8},
  };
  for (const auto &c : cases) {
    auto module = import(c.bytes);
    EXPECT_FALSE(module) << c.what;
    EXPECT_NE(errors.find(c.message), std::string::npos) << c.what << ": " << errors;
    EXPECT_NE(errors.find("test.wasm: at byte "), std::string::npos) << c.what << ": " << errors;
    if (c.offset >= 0) {
      // The space after the number stops a prefix from matching, such as 1 in "at byte 13".
      EXPECT_NE(errors.find("at byte " + std::to_string(c.offset) + " "), std::string::npos) << c.what << ": " << errors;
    }
  }
}

// In the refused case the blocks carry 2100, 2099, ... 1 locals, 2206050 together and above the
// limit of 2097152. With one local read back the sum is at most 2100.
TEST_F(WasmImportTest, NestedBlocksCarryOnlyTheLocalsReadAfterThem) {
  // As deep as the refused case, but one local is read afterwards: each
  // block carries at most that one.
  auto module = import(nestedWrites(2100, false));
  ASSERT_TRUE(module) << errors;
  EXPECT_TRUE(succeeded(verify(module.get())));
}

TEST_F(WasmImportTest, EveryTruncationOfAValidModuleFailsCleanly) {
  // i32.add of the result of a loop that branches on a local.
  std::string valid = oneFunction("\x7f", std::string("\x03\x7f\x41\x01\x0d\x00\x41\x02\x0b\x41\x03\x6a\x0b", 13));
  // The whole module must import first, so that a failure below can only come from the cut.
  ASSERT_TRUE(import(valid)) << errors;
  // Cut after the header or the type section it is a valid module without functions.
  for (size_t n = 0; n < valid.size(); ++n) {
    bool imported = bool(import(valid.substr(0, n)));
    // The header ends at 8, and the type section adds an id, a size and 5 bytes of content, ending
    // at 15. A cut after the function section, at 19, must fail: it declares a function whose body
    // is absent.
    EXPECT_EQ(imported, n == 8 || n == 15) << n;
    if (!imported) {
      EXPECT_NE(errors.find("at byte"), std::string::npos) << n << ": " << errors;
    }
  }
}

namespace {
// A path that starts with '/' is used as it is; others are taken relative to npmDir. `package`
// only serves the message of a skipped test.
struct RealModule {
  const char *name, *path, *package;
};

// The environment variable wins over the directory fixed at build time.
std::string npmDir() {
  const char *env = std::getenv("VORL_NPM_DIR");
  return env ? env : VORL_NPM_DIR;
}

class RealModuleTest : public WasmImportTest, public ::testing::WithParamInterface<RealModule> {};
} // namespace

TEST_P(RealModuleTest, ImportsCompletelyVerifiesRoundTripsAndSurvivesThePasses) {
  const RealModule &m = GetParam();
  std::string path = m.path[0] == '/' ? m.path : npmDir() + "/" + m.path;
  // An absent package skips the test instead of failing it, so the suite runs on machines without
  // these files.
  if (!std::filesystem::exists(path))
    GTEST_SKIP() << "needs " << path << " (package " << m.package << ")";
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  // Decoded separately from the import, to have function counts to compare the IR with.
  wasm::Module decoded;
  wasm::DecodeError error;
  ASSERT_TRUE(wasm::decodeModule(bytes.str(), decoded, error)) << error.offset << ": " << error.message;
  auto module = import(bytes.str());
  ASSERT_TRUE(module) << errors;
  ASSERT_TRUE(succeeded(verifyOp(module.get()))) << errors;

  // Every defined function has a body: nothing is left as a declaration.
  size_t bodies = 0, declarations = 0;
  for (Operation &op : *module.get().getBody())
    if (auto def = dyn_cast<fn::DefOp>(&op))
      ++(def.isDeclaration() ? declarations : bodies);
  // `funcs` includes the imported functions, so they are subtracted to get the number of bodies.
  EXPECT_EQ(bodies, decoded.funcs.size() - decoded.numImportedFuncs);
  EXPECT_EQ(declarations, decoded.numImportedFuncs);

  std::string printed = print(module.get());
  auto again = parse(printed);
  ASSERT_TRUE(again) << errors;
  // Comparing text with text shows that parsing lost nothing the printer shows.
  EXPECT_EQ(print(again.get()), printed);

  // The passes run on the parsed copy, so they also test that it is usable IR and not merely
  // printable.
  PassManager pm(&context);
  ASSERT_TRUE(succeeded(pm.addPass(createCanonicalizerPass())));
  ASSERT_TRUE(succeeded(pm.addPass(createCSEPass())));
  ASSERT_TRUE(succeeded(pm.addPass(createSymbolDCEPass())));
  ASSERT_TRUE(succeeded(pm.run(again.get())));
  EXPECT_TRUE(succeeded(verifyOp(again.get()))) << errors;
  // Parsing the printed result again checks that the passes left nothing the parser rejects.
  auto optimised = parse(print(again.get()));
  EXPECT_TRUE(optimised) << errors;
}

// The last argument turns `name` into the test's suffix, so names must be unique and consist of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Packages, RealModuleTest,
    ::testing::Values(
        RealModule{"ublock_hntrie",
                   "/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net/js/"
                   "wasm/hntrie.wasm",
                   "webext-ublock-origin-firefox"},
        RealModule{"faust_osc", "/usr/share/faust/webaudio/osc.wasm", "faust-common"},
        RealModule{"jsxgraph_cpp", "/usr/share/jsxgraph/examples/wasm/cpp.wasm", "jsxgraph"},
        RealModule{"olm", "/usr/share/javascript/olm/olm.wasm", "libjs-olm"},
        RealModule{"sqljs", "node_modules/sql.js/dist/sql-wasm.wasm", "npm sql.js, in VORL_NPM_DIR"}),
    [](const auto &info) { return std::string(info.param.name); });
