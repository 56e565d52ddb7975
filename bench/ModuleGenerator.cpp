// Deterministic generator of valid modules for benchmarks.
#include "ModuleGenerator.h"

#include "vorl/dialects/Dialects.h"
#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/support/raw_ostream.h"

#include <cstdlib>
#include <map>
#include <memory>

#include <random>
#include <vector>

namespace vorl::bench {
namespace {

// Builds module text by appending to one string, with each random choice drawn from one seeded
// engine. run emits whole functions in turn; emitFunction fills the entry block through body,
// which recurses for nested regions, then adds a diamond of branches. The live lists hold names of
// i32 values visible at the current point, and new ops take their operands from them. The running
// count is shared by the whole module and stops both run and body once it reaches target.
class Generator {
public:
  Generator(unsigned target, uint64_t seed) : target(target), rng(seed) {}

  /// Functions until about `target` ops, or exactly `functions` of them.
  std::string run(unsigned functions = ~0u) {
    out = "builtin.module {\n";
    unsigned fn = 0;
    while (count < target && fn < functions)
      emitFunction(fn++);
    out += "}\n";
    return out;
  }

private:
  // Draws from 0 to n - 1. n must be at least 1, since 0 - 1 wraps to the largest unsigned value.
  unsigned pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng); }
  std::string fresh() { return "%v" + std::to_string(nextValue++); }
  void line(unsigned indent, const std::string &text) {
    out.append(indent, ' ');
    out += text;
    out += '\n';
    // Each call counts as one op, so block labels and closing braces are appended to out directly
    // instead.
    ++count;
  }

  /// A chain of arithmetic over `live`, each op using the previous result.
  std::string chain(unsigned indent, std::vector<std::string> &live, unsigned length) {
    static const char *ops[] = {"num.add", "num.sub", "num.mul", "num.xor", "num.and", "num.or"};
    std::string last = live.back();
    for (unsigned i = 0; i < length; ++i) {
      std::string v = fresh();
      // This reference points into live, so it must be used before the push_back below, which may
      // reallocate the vector.
      const std::string &other = live[pick(unsigned(live.size()))];
      line(indent, v + " = " + ops[pick(6)] + "(" + last + ", " + other + ") -> i32");
      live.push_back(v);
      last = v;
    }
    return last;
  }

  std::string constant(unsigned indent, int value, bool marker = false) {
    std::string v = fresh();
    line(indent, v + " = num.const <" + std::string(marker ? "marker, " : "") + "value = " + std::to_string(value) +
                     " : i32> -> i32");
    return v;
  }

  /// Straight-line code with nested regions; returns the last value.
  std::string body(unsigned indent, std::vector<std::string> live, unsigned depth, const std::string &cond,
                   const std::string &n, unsigned budget) {
    std::string last = live.back();
    // budget bounds this region, target the whole module. When target is reached, open regions
    // still get their yields and the function its closing blocks, so the final count can exceed
    // target.
    while (budget > 0 && count < target) {
      // Out of ten draws, five give a chain, one a constant, two an if, one a loop and one a call.
      // At depth 4 the if and loop draws become calls too, which ends the recursion.
      unsigned choice = pick(10);
      if (choice < 5) {
        unsigned len = 1 + pick(8);
        last = chain(indent, live, len);
        // Clamped because budget is unsigned: with 3 left and a chain of 5 it becomes 0 instead of
        // wrapping.
        budget = budget > len ? budget - len : 0;
      } else if (choice < 6) {
        // last stays unchanged, so a body ending here returns the earlier value, while a following
        // chain starts from this constant.
        live.push_back(constant(indent, int(pick(100))));
        --budget;
      } else if (choice < 8 && depth < 4) {
        std::string r = fresh();
        line(indent, r + " = ctl.if(" + cond + ") -> i32 {");
        // Each arm gets its own copy of live, because values defined in one region are not visible
        // in the other or after the if.
        std::string a = body(indent + 2, live, depth + 1, cond, n, 4 + pick(8));
        line(indent + 2, "ctl.yield(" + a + ")");
        out.append(indent, ' ');
        out += "} {\n";
        std::string b = body(indent + 2, live, depth + 1, cond, n, 2 + pick(6));
        line(indent + 2, "ctl.yield(" + b + ")");
        out.append(indent, ' ');
        out += "}\n";
        live.push_back(r);
        last = r;
        budget = budget > 8 ? budget - 8 : 0;
      } else if (choice < 9 && depth < 4) {
        std::string z = fresh(), one = fresh(), r = fresh(), i = fresh(), acc = fresh();
        line(indent, z + " = num.const <value = 0 : index> -> index");
        line(indent, one + " = num.const <value = 1 : index> -> index");
        line(indent, r + " = ctl.loop(" + z + ", " + n + ", " + one + ", " + last + ") -> i32 {");
        out.append(indent, ' ');
        out += "^bb0(" + i + ": index, " + acc + ": i32):\n";
        // Only the accumulator joins the copy; the induction variable is an index, and live holds
        // i32 values.
        std::vector<std::string> inner = live;
        inner.push_back(acc);
        std::string a = body(indent + 2, inner, depth + 1, cond, n, 4 + pick(8));
        line(indent + 2, "ctl.yield(" + a + ")");
        out.append(indent, ' ');
        out += "}\n";
        live.push_back(r);
        last = r;
        budget = budget > 8 ? budget - 8 : 0;
      } else if (functionIndex > 0) {
        // The callee index is below the current one, so calls go only to functions already emitted
        // and never form a cycle.
        std::string r = fresh();
        line(indent, r + " = fn.call(" + last + ", " + cond + ", " + n + ") <callee = @f" +
                         std::to_string(pick(functionIndex)) + "> -> i32");
        live.push_back(r);
        last = r;
        --budget;
      } else {
        // f0 has nothing to call; spending budget without emitting an op still lets the loop end.
        --budget;
      }
    }
    return last;
  }

  void emitFunction(unsigned index) {
    functionIndex = index;
    // Value names restart at %v0 in each function and are shared by all its nested regions, so
    // none repeats within it.
    nextValue = 0;
    ++count;
    out += "  fn.def <name = \"f" + std::to_string(index) + "\", type = (i32, i1, index) -> i32> {\n";
    std::string a = fresh(), c = fresh(), n = fresh();
    out += "  ^bb0(" + a + ": i32, " + c + ": i1, " + n + ": index):\n";
    std::vector<std::string> live{a};
    bool marker = !markerEmitted && index == 0;
    live.push_back(constant(4, marker ? 424242 : int(index), marker));
    markerEmitted = markerEmitted || index == 2;
    std::string last = body(4, live, 0, c, n, 60 + pick(60));
    // Three more blocks: a diamond of branches with block arguments.
    line(4, "ctl.cond_br(" + c + ") [^bb1(" + last + "), ^bb2(" + a + ")]");
    std::string joins[2];
    for (int b = 1; b <= 2; ++b) {
      std::string p = fresh();
      out += "  ^bb" + std::to_string(b) + "(" + p + ": i32):\n";
      // The chain starts from p, the last entry, so each branch builds on its own block argument.
      std::vector<std::string> blockLive{a, p};
      joins[b - 1] = chain(4, blockLive, 2 + pick(6));
      line(4, "ctl.br [^bb3(" + joins[b - 1] + ")]");
    }
    std::string r = fresh();
    out += "  ^bb3(" + r + ": i32):\n";
    line(4, "fn.ret(" + r + ")");
    out += "  }\n";
  }

  unsigned target, count = 0, nextValue = 0, functionIndex = 0;
  bool markerEmitted = false;
  std::mt19937_64 rng;
  std::string out;
};
} // namespace

// numOps is approximate: for 1, f0 is still completed, with 10 to 20 counted ops.
std::string generateModule(unsigned numOps, uint64_t seed) { return Generator(numOps, seed).run(); }

std::string generateFunctions(unsigned numFunctions, uint64_t seed) {
  // The huge target leaves numFunctions as the practical limit, so for one seed a smaller module's
  // functions are the first ones of a larger module.
  return Generator(~0u, seed).run(numFunctions);
}

std::string generateSimpleOps(unsigned numOps) {
  std::string out = "builtin.module {\n  fn.def <name = \"simple\", type = (i32, i32) -> i32> {\n  ^bb0(%a: i32, %b: i32):\n";
  std::string prev = "%a";
  for (unsigned i = 0; i < numOps; ++i) {
    std::string v = "%v" + std::to_string(i);
    out += "    " + v + " = num.add(" + prev + ", %b) -> i32\n";
    // Links the ops into one use chain: for numOps 2, %v1 adds %v0 and %b, and the return uses
    // %v1. For 0 it returns %a.
    prev = v;
  }
  out += "    fn.ret(" + prev + ")\n  }\n}\n";
  return out;
}

GeneratedModule::GeneratedModule(unsigned numOps) : text(generateModule(numOps)) {
  DialectRegistry registry;
  registerAllDialects(registry);
  context.loadDialects(registry);
  module = parseSourceString(text, &context, "gen.vorl");
  if (!module)
    std::abort();
  raw_string_ostream os(printed);
  module.get()->print(os);
  // Counted from the parsed module, since numOps is only a target.
  module.get()->walk([&](Operation *) { ++ops; });
}

GeneratedModule &generatedModule(unsigned numOps) {
  static std::map<unsigned, std::unique_ptr<GeneratedModule>> cache;
  auto &m = cache[numOps];
  if (!m)
    m = std::make_unique<GeneratedModule>(numOps);
  // Callers asking for the same size share this instance, so a change to its module must be undone
  // or made on a clone.
  return *m;
}

} // namespace vorl::bench
