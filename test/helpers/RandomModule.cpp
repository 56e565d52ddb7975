// Random valid modules; see RandomModule.h.
#include "RandomModule.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/support/raw_ostream.h"

#include <vector>

namespace vorl::testing {
namespace {

enum Ty { I1, I32, Index, F32, F16, NumTypes };
const char *const typeNames[NumTypes] = {"i1", "i32", "index", "f32", "f16"};

/// Constants of each type, the special ones for folds among them.
const std::vector<std::string> constants[NumTypes] = {
    {"0", "1"},
    {"0", "1", "-1", "2", "7", "2147483647", "-2147483648", "4294967295"},
    {"0", "1", "-1", "3", "9223372036854775807"},
    {"0.0", "-0.0", "1.5", "-3.25", "3.4028235e38", "1.0e-45", "0x7FC00000", "0x7F800001", "0xFFC00001",
     "0x7F800000", "0xFF800000"},
    {"0.0", "-0.0", "0.5", "65504.0", "6.0e-8", "0x7E00", "0x7D00", "0xFE00", "0x7E01", "0x7C00", "0xFC00"},
};

/// Values that can be used at a point, by type.
struct Live {
  std::vector<std::string> values[NumTypes];
};

class Generator {
public:
  Generator(Choices &choices, unsigned maxOps) : choices(choices), maxOps(maxOps) {}

  std::string run() {
    numFunctions = 1 + pick(4);
    out = "builtin.module {\n";
    for (unsigned f = 0; f < numFunctions; ++f)
      emitFunction(f);
    out += "}\n";
    return out;
  }

private:
  unsigned pick(unsigned n) { return choices.pick(n); }
  bool roomLeft() const { return count < maxOps; }
  std::string fresh() { return "%v" + std::to_string(nextValue++); }
  void line(unsigned indent, const std::string &text) {
    out.append(indent, ' ');
    out += text;
    out += '\n';
    ++count;
  }
  const std::string &use(const Live &live, Ty t) {
    const auto &vs = live.values[t];
    return vs[vs.size() - 1 - pick(unsigned(vs.size()))];
  }
  Ty anyType() { return Ty(pick(NumTypes)); }
  Ty intType() { return pick(3) ? I32 : pick(2) ? I1 : Index; }
  Ty valueType() { return pick(4) ? I32 : F32; } // what regions yield and loops carry

  std::string constant(unsigned indent, Live &live, Ty t) {
    std::string v = fresh();
    const auto &cs = constants[t];
    line(indent, v + " = num.const <value = " + cs[pick(unsigned(cs.size()))] + " : " + typeNames[t] + "> -> " +
                     typeNames[t]);
    live.values[t].push_back(v);
    return v;
  }
  /// A condition: a constant made here, or any i1 value.
  std::string condition(unsigned indent, Live &live) {
    if (pick(2))
      return constant(indent, live, I1);
    return use(live, I1);
  }
  std::string typeList(const std::vector<Ty> &types) {
    std::string s = types.size() == 1 ? "" : "(";
    for (size_t i = 0; i < types.size(); ++i)
      s += (i ? ", " : "") + std::string(typeNames[types[i]]);
    return s + (types.size() == 1 ? "" : ")");
  }
  std::string valueList(const std::vector<std::string> &values) {
    std::string s;
    for (size_t i = 0; i < values.size(); ++i)
      s += (i ? ", " : "") + values[i];
    return s;
  }
  /// `ctl.yield` of values of `types` from `live`.
  void yield(unsigned indent, const Live &live, const std::vector<Ty> &types) {
    std::vector<std::string> values;
    for (Ty t : types)
      values.push_back(use(live, t));
    line(indent, values.empty() ? "ctl.yield" : "ctl.yield(" + valueList(values) + ")");
  }

  void binary(unsigned indent, Live &live) {
    static const char *intOps[] = {"add", "sub", "mul", "div", "rem", "and", "or", "xor"};
    static const char *floatOps[] = {"add", "sub", "mul", "div"};
    bool isF = pick(4) == 0;
    Ty t = isF ? (pick(3) ? F32 : F16) : intType();
    std::string op = isF ? floatOps[pick(4)] : intOps[pick(8)];
    std::string a = use(live, t), b = pick(6) ? use(live, t) : a;
    std::string v = fresh();
    line(indent, v + " = num." + op + "(" + a + ", " + b + ") -> " + typeNames[t]);
    live.values[t].push_back(v);
  }

  void ifOp(unsigned indent, Live &live, unsigned depth) {
    std::string cond = condition(indent, live);
    std::vector<Ty> types;
    for (unsigned n = pick(3); n > 0; --n)
      types.push_back(valueType());
    std::vector<std::string> results;
    for (size_t i = 0; i < types.size(); ++i)
      results.push_back(fresh());
    std::string head = results.empty() ? "" : valueList(results) + " = ";
    line(indent, head + "ctl.if(" + cond + ")" + (types.empty() ? "" : " -> " + typeList(types)) + " {");
    region(indent + 2, live, depth, types);
    if (types.empty() && pick(3) == 0) {
      out.append(indent, ' ');
      out += "} {\n"; // an empty else region
      out.append(indent, ' ');
      out += "}\n";
    } else {
      out.append(indent, ' ');
      out += "} {\n";
      region(indent + 2, live, depth, types);
      out.append(indent, ' ');
      out += "}\n";
    }
    for (size_t i = 0; i < types.size(); ++i)
      live.values[types[i]].push_back(results[i]);
  }

  void loopOp(unsigned indent, Live &live, unsigned depth) {
    std::string bounds[3];
    for (auto &b : bounds)
      b = pick(2) ? constant(indent, live, Index) : use(live, Index);
    std::vector<Ty> types;
    std::vector<std::string> inits, results, args;
    for (unsigned n = pick(3); n > 0; --n) {
      types.push_back(valueType());
      inits.push_back(use(live, types.back()));
      results.push_back(fresh());
    }
    std::string head = results.empty() ? "" : valueList(results) + " = ";
    std::string operands = bounds[0] + ", " + bounds[1] + ", " + bounds[2];
    if (!inits.empty())
      operands += ", " + valueList(inits);
    line(indent, head + "ctl.loop(" + operands + ")" + (types.empty() ? "" : " -> " + typeList(types)) + " {");
    Live inner = live;
    std::string iv = fresh();
    std::string label = "^bb0(" + iv + ": index";
    inner.values[Index].push_back(iv);
    for (Ty t : types) {
      std::string acc = fresh();
      label += ", " + acc + ": " + typeNames[t];
      inner.values[t].push_back(acc);
    }
    out.append(indent, ' ');
    out += label + "):\n";
    body(indent + 2, inner, depth + 1, 1 + pick(6));
    yield(indent + 2, inner, types);
    out.append(indent, ' ');
    out += "}\n";
    for (size_t i = 0; i < types.size(); ++i)
      live.values[types[i]].push_back(results[i]);
  }

  /// The body of one ctl.if region, ending in its yield.
  void region(unsigned indent, const Live &live, unsigned depth, const std::vector<Ty> &types) {
    Live inner = live;
    body(indent, inner, depth + 1, pick(6));
    yield(indent, inner, types);
  }

  void op(unsigned indent, Live &live, unsigned depth) {
    static const char *preds[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    switch (pick(14)) {
    case 0: case 1: case 2: case 3:
      return binary(indent, live);
    case 4: case 5:
      constant(indent, live, anyType());
      return;
    case 6: case 7: {
      Ty t = anyType();
      std::string a = use(live, t), b = pick(5) ? use(live, t) : a, v = fresh();
      line(indent, v + " = num.cmp(" + a + ", " + b + ") <pred = \"" + preds[pick(6)] + "\"> -> i1");
      live.values[I1].push_back(v);
      return;
    }
    case 8: {
      Ty t = anyType();
      std::string c = use(live, I1), a = use(live, t), b = pick(5) ? use(live, t) : a, v = fresh();
      line(indent, v + " = num.select(" + c + ", " + a + ", " + b + ") -> " + typeNames[t]);
      live.values[t].push_back(v);
      return;
    }
    case 9: {
      Ty t = pick(2) ? intType() : (pick(2) ? F32 : F16);
      std::string v = fresh();
      line(indent, v + " = num.neg(" + use(live, t) + ") -> " + typeNames[t]);
      live.values[t].push_back(v);
      return;
    }
    case 10: case 11:
      if (depth < 4)
        return ifOp(indent, live, depth);
      return binary(indent, live);
    case 12:
      if (depth < 4)
        return loopOp(indent, live, depth);
      return binary(indent, live);
    default: {
      std::string v = fresh();
      line(indent, v + " = fn.call(" + use(live, I32) + ", " + use(live, I1) + ", " + use(live, Index) + ", " +
                       use(live, F32) + ", " + use(live, F16) + ") <callee = @f" +
                       std::to_string(pick(numFunctions)) + "> -> i32");
      live.values[I32].push_back(v);
      return;
    }
    }
  }

  void body(unsigned indent, Live &live, unsigned depth, unsigned length) {
    for (unsigned i = 0; i < length && roomLeft(); ++i)
      op(indent, live, depth);
  }

  /// Branch arguments for a block taking `types` (all i32).
  std::string target(unsigned block, const Live &live) {
    std::vector<std::string> args;
    for (size_t i = 0; i < blockArgs[block]; ++i)
      args.push_back(use(live, I32));
    return "^bb" + std::to_string(block) + (args.empty() ? "" : "(" + valueList(args) + ")");
  }

  void emitFunction(unsigned index) {
    nextValue = 0;
    std::string name = "f" + std::to_string(index);
    std::string type = "(i32, i1, index, f32, f16) -> i32";
    bool isPrivate = index > 0 && pick(2);
    std::string attrs = "<name = \"" + name + "\"" + (isPrivate ? ", private" : "") + ", type = " + type + ">";
    if (isPrivate && pick(6) == 0) {
      line(2, "fn.def " + attrs + " {");
      out += "  }\n";
      return;
    }
    line(2, "fn.def " + attrs + " {");
    Live entry;
    std::string head = "^bb0(";
    for (int t = 0; t < NumTypes; ++t) {
      static const Ty order[] = {I32, I1, Index, F32, F16};
      std::string v = fresh();
      head += (t ? ", " : "") + v + ": " + typeNames[order[t]];
      entry.values[order[t]].push_back(v);
    }
    out += "  " + head + "):\n";
    // Blocks after the entry take i32 arguments; each block branches to the
    // next one (so all are reachable) and maybe to any other but the entry.
    unsigned numBlocks = 1 + pick(4);
    blockArgs.assign(numBlocks, 0);
    for (unsigned b = 1; b < numBlocks; ++b)
      blockArgs[b] = pick(3);
    body(4, entry, 0, 4 + pick(20));
    for (unsigned b = 0; b < numBlocks; ++b) {
      Live live = entry; // the entry block dominates every block
      if (b > 0) {
        // Values of the entry's regions are out of reach here: only the
        // entry's own values are in `entry`.
        std::string label = "^bb" + std::to_string(b);
        std::vector<std::string> args;
        for (unsigned i = 0; i < blockArgs[b]; ++i) {
          std::string a = fresh();
          args.push_back(a + ": i32");
          live.values[I32].push_back(a);
        }
        out += "  " + label + (args.empty() ? "" : "(" + valueList(args) + ")") + ":\n";
        body(4, live, 0, pick(8));
      }
      if (b + 1 == numBlocks) {
        line(4, "fn.ret(" + use(live, I32) + ")");
      } else if (pick(3) == 0) {
        line(4, "ctl.br [" + target(b + 1, live) + "]");
      } else {
        std::string cond = condition(4, live);
        std::string next = target(b + 1, live), other = target(1 + pick(numBlocks - 1), live);
        line(4, "ctl.cond_br(" + cond + ") [" + (pick(2) ? next + ", " + other : other + ", " + next) + "]");
      }
      if (b == 0)
        entry = live; // what the entry block's terminator made is in it too
    }
    out += "  }\n";
  }

  Choices &choices;
  unsigned maxOps, count = 0, nextValue = 0, numFunctions = 1;
  std::vector<unsigned> blockArgs;
  std::string out;
};
} // namespace

std::string generateRandomModule(Choices &choices, unsigned maxOps) { return Generator(choices, maxOps).run(); }

const std::vector<std::string> &checkedPipelines() {
  static const std::vector<std::string> pipelines = [] {
    const char *passes[] = {"canonicalize", "cse", "symbol-dce"};
    std::vector<std::string> result;
    for (const char *a : passes)
      result.push_back(std::string("builtin.module(") + a + ")");
    for (const char *a : passes)
      for (const char *b : passes)
        if (a != b)
          result.push_back(std::string("builtin.module(") + a + "," + b + ")");
    return result;
  }();
  return pipelines;
}

static std::string printed(Operation *op) {
  std::string text;
  raw_string_ostream os(text);
  op->print(os);
  return text;
}

std::string checkPipeline(VORLContext &context, const std::string &text, const std::string &pipeline) {
  ScopedDiagnosticHandler diagnostics(&context);
  OwningOpRef<ModuleOp> module = parseSourceString(text, &context, "random.vorl");
  if (!module)
    return "the module does not parse:\n" + diagnostics.str();
  PassManager pm(&context);
  std::string pipelineErrors;
  raw_string_ostream pipelineStream(pipelineErrors);
  if (failed(parsePassPipeline(pipeline, pm, pipelineStream)))
    return "bad pipeline: " + pipelineErrors;
  pm.enableVerifier();
  if (failed(pm.run(module.get())))
    return pipeline + " failed:\n" + diagnostics.str();
  if (failed(verify(module.get(), true)))
    return "the result of " + pipeline + " does not verify:\n" + diagnostics.str();
  std::string first = printed(module.get());
  OwningOpRef<ModuleOp> again = parseSourceString(first, &context, "printed.vorl");
  if (!again)
    return "the result of " + pipeline + " does not parse back:\n" + diagnostics.str() + first;
  std::string second = printed(again.get());
  if (first != second)
    return "the result of " + pipeline + " prints differently once parsed:\n" + first + "---\n" + second;
  return "";
}

} // namespace vorl::testing
