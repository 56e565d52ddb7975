// Random valid modules; see RandomModule.h.
#include "RandomModule.h"

#include "vorl/host/ir/AsmParser.h"
#include "vorl/host/ir/BuiltinOps.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Diagnostics.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace vorl::testing {
namespace {

// Writes random modules as text and checks what pass pipelines make of them. Each decision is
// drawn from a Choices object, so the sequence of draws determines the module. Generator appends
// ops to one string and takes operands from a Live, the values usable at that point listed by
// type; nested regions work on a copy, so their values do not leak out. The plain shape gives
// every function the same signature and a forward chain of blocks, while the extended one draws
// signatures and control flow first and fills in the blocks afterwards. checkPipeline then parses
// such a text, runs a pipeline on it and tests that the result verifies and survives printing and
// parsing.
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
  // Indexed by Ty, in order of definition; use() counts back from the end.
  std::vector<std::string> values[NumTypes];
};

// One object makes one module: the op count and block numbers are not reset by run(). It holds
// `choices` by reference, so that object must outlive it.
class Generator {
public:
  Generator(Choices &choices, const RandomModuleOptions &options)
      : choices(choices), maxOps(options.maxOps), ext(options.extended),
        unregistered(options.extended && options.unregistered) {}

  // In the extended shape all signatures are fixed before any body is written, because a call may
  // name its own function or a later one. The plain shape needs no such step, as its functions are
  // f0, f1 and so on with one common type.
  std::string run() {
    out = "builtin.module {\n";
    if (!ext) {
      numFunctions = 1 + pick(4);
      for (unsigned f = 0; f < numFunctions; ++f)
        emitFunction(f);
      out += "}\n";
      return out;
    }
    numFunctions = 1 + pick(5);
    // One result fills three of the six slots, so it is picked more often than the other counts.
    static const unsigned resultCounts[] = {0, 1, 1, 1, 2, 3};
    signatures.resize(numFunctions);
    // Names that a shorter name may collide with, some of them.
    static const char *const names[] = {"f", "g", "a", "main", "a_much_longer_name"};
    for (unsigned f = 0; f < numFunctions; ++f) {
      Signature &sig = signatures[f];
      sig.name = pick(3) ? "f" + std::to_string(f) : names[pick(5)];
      // Symbol names must be unique. The fallback cannot clash, since "f" plus the index is given
      // only to that function and the fixed names contain no digits.
      for (unsigned g = 0; g < f; ++g)
        if (signatures[g].name == sig.name)
          sig.name = "f" + std::to_string(f);
      for (unsigned n = pick(5); n > 0; --n)
        sig.inputs.push_back(anyType());
      for (unsigned n = resultCounts[pick(6)]; n > 0; --n)
        sig.results.push_back(anyType());
    }
    for (unsigned f = 0; f < numFunctions; ++f) {
      if (unregistered && pick(5) == 0)
        line(2, "x.meta <id = " + std::to_string(f) + " : i32>");
      emitExtendedFunction(f);
    }
    out += "}\n";
    return out;
  }

private:
  struct Signature {
    std::string name;
    std::vector<Ty> inputs, results;
  };

  // The callers rely on a result from 0 to n - 1, as they index arrays of n entries with it, and
  // so must pass n > 0.
  unsigned pick(unsigned n) { return choices.pick(n); }
  // A soft limit: only body() asks. Terminators, yields and constants made for operands are still
  // written beyond it, so the text is always completed.
  bool roomLeft() const { return count < maxOps; }
  // Numbers restart with each function and are not reused within one, even in sibling regions.
  std::string fresh() { return "%v" + std::to_string(nextValue++); }
  // Counts towards maxOps, so it is meant for ops; block headers and closing braces go through
  // label().
  void line(unsigned indent, const std::string &text) {
    out.append(indent, ' ');
    out += text;
    out += '\n';
    ++count;
  }
  void label(unsigned indent, const std::string &text) {
    out.append(indent, ' ');
    out += text;
    out += '\n';
  }
  /// A value of type `t` from `live`, the newer ones likelier; where there is
  /// none (only in the extended shapes), a constant made here.
  std::string use(unsigned indent, Live &live, Ty t) {
    const auto &vs = live.values[t];
    if (vs.empty())
      return constant(indent, live, t);
    return vs[vs.size() - 1 - pick(unsigned(vs.size()))];
  }
  Ty anyType() { return Ty(pick(NumTypes)); }
  Ty intType() { return pick(3) ? I32 : pick(2) ? I1 : Index; }
  /// What regions yield and loops carry.
  Ty valueType() {
    // The plain shape stays with i32 and f32 here.
    if (ext)
      return anyType();
    return pick(4) ? I32 : F32;
  }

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
    return use(indent, live, I1);
  }
  /// "t" for one type, "(t, u)" otherwise.
  static std::string typeList(const std::vector<Ty> &types) {
    std::string s = types.size() == 1 ? "" : "(";
    for (size_t i = 0; i < types.size(); ++i)
      s += (i ? ", " : "") + std::string(typeNames[types[i]]);
    return s + (types.size() == 1 ? "" : ")");
  }
  static std::string valueList(const std::vector<std::string> &values) {
    std::string s;
    for (size_t i = 0; i < values.size(); ++i)
      s += (i ? ", " : "") + values[i];
    return s;
  }
  /// Values of `types` from `live`.
  std::vector<std::string> uses(unsigned indent, Live &live, const std::vector<Ty> &types) {
    // Fetched one after another: if two f16 values are wanted and none is live, the first makes a
    // constant and the second finds it.
    std::vector<std::string> values;
    for (Ty t : types)
      values.push_back(use(indent, live, t));
    return values;
  }
  /// "(a, b)", or "" for no values.
  static std::string operandList(const std::vector<std::string> &values) {
    return values.empty() ? "" : "(" + valueList(values) + ")";
  }
  /// `n` fresh names, and the "a, b = " that defines them ("" for none).
  std::string resultHead(size_t n, std::vector<std::string> &results) {
    // Only reserves the names. They enter `live` through define() once the op is closed, so its
    // own regions cannot refer to its results.
    for (size_t i = 0; i < n; ++i)
      results.push_back(fresh());
    return results.empty() ? "" : valueList(results) + " = ";
  }
  void define(Live &live, const std::vector<std::string> &results, const std::vector<Ty> &types) {
    for (size_t i = 0; i < types.size(); ++i)
      live.values[types[i]].push_back(results[i]);
  }
  /// `ctl.yield` of values of `types` from `live`.
  void yield(unsigned indent, Live &live, const std::vector<Ty> &types) {
    std::vector<std::string> values = uses(indent, live, types);
    line(indent, values.empty() ? "ctl.yield" : "ctl.yield(" + valueList(values) + ")");
  }

  void binary(unsigned indent, Live &live) {
    static const char *intOps[] = {"add", "sub", "mul", "div", "rem", "and", "or", "xor"};
    static const char *floatOps[] = {"add", "sub", "mul", "div"};
    bool isF = pick(4) == 0;
    Ty t = isF ? (pick(3) ? F32 : F16) : intType();
    std::string op = isF ? floatOps[pick(4)] : intOps[pick(8)];
    // When pick(6) is 0 both operands are the same value, as in x - x.
    std::string a = use(indent, live, t), b = pick(6) ? use(indent, live, t) : a;
    std::string v = fresh();
    line(indent, v + " = num." + op + "(" + a + ", " + b + ") -> " + typeNames[t]);
    live.values[t].push_back(v);
  }

  void ifOp(unsigned indent, Live &live, unsigned depth) {
    // The condition may be a new constant, whose line has to precede the ctl.if.
    std::string cond = condition(indent, live);
    std::vector<Ty> types;
    for (unsigned n = pick(ext ? 4 : 3); n > 0; --n)
      types.push_back(valueType());
    std::vector<std::string> results;
    std::string head = resultHead(types.size(), results);
    line(indent, head + "ctl.if(" + cond + ")" + (types.empty() ? "" : " -> " + typeList(types)) + " {");
    region(indent + 2, live, depth, types);
    // An empty else is possible only without results; otherwise each region has to yield a value
    // for every result.
    if (types.empty() && pick(3) == 0) {
      label(indent, "} {"); // an empty else region
      label(indent, "}");
    } else {
      label(indent, "} {");
      region(indent + 2, live, depth, types);
      label(indent, "}");
    }
    define(live, results, types);
  }

  void loopOp(unsigned indent, Live &live, unsigned depth) {
    // Bounds and step are arbitrary, zero and negative included. That is fine here because the
    // module is parsed, transformed and verified, but never executed.
    std::string bounds[3];
    for (auto &b : bounds)
      b = pick(2) ? constant(indent, live, Index) : use(indent, live, Index);
    std::vector<Ty> types;
    std::vector<std::string> inits, results;
    for (unsigned n = pick(ext ? 4 : 3); n > 0; --n) {
      types.push_back(valueType());
      // The initial values come from the outer scope and match the carried values, the yield and
      // the results in number, order and type.
      inits.push_back(use(indent, live, types.back()));
    }
    std::string head = resultHead(types.size(), results);
    std::string operands = bounds[0] + ", " + bounds[1] + ", " + bounds[2];
    if (!inits.empty())
      operands += ", " + valueList(inits);
    line(indent, head + "ctl.loop(" + operands + ")" + (types.empty() ? "" : " -> " + typeList(types)) + " {");
    // The induction variable and carried values are added to the copy only, so ops after the loop
    // cannot use them.
    Live inner = live;
    std::string iv = fresh();
    std::string entry = "^bb0(" + iv + ": index";
    inner.values[Index].push_back(iv);
    std::vector<std::string> carried;
    for (Ty t : types) {
      std::string acc = fresh();
      entry += ", " + acc + ": " + typeNames[t];
      inner.values[t].push_back(acc);
      carried.push_back(acc);
    }
    label(indent, entry + "):");
    body(indent + 2, inner, depth + 1, 1 + pick(6));
    if (ext && !carried.empty() && pick(3) == 0) {
      // The carried values passed back unchanged, as loops that only keep
      // a value alive do.
      line(indent + 2, "ctl.yield(" + valueList(carried) + ")");
    } else {
      yield(indent + 2, inner, types);
    }
    label(indent, "}");
    define(live, results, types);
  }

  /// The body of one ctl.if region, ending in its yield.
  void region(unsigned indent, const Live &live, unsigned depth, const std::vector<Ty> &types) {
    Live inner = live;
    body(indent, inner, depth + 1, pick(6));
    yield(indent, inner, types);
  }

  /// A call of any function with its signature (extended shapes).
  void call(unsigned indent, Live &live) {
    // Any function qualifies, the current one included, so recursion and calls to functions
    // further down occur.
    unsigned callee = pick(numFunctions);
    const Signature &sig = signatures[callee];
    std::vector<std::string> args = uses(indent, live, sig.inputs), results;
    std::string head = resultHead(sig.results.size(), results);
    line(indent, head + "fn.call" + operandList(args) + " <callee = @" + signatures[callee].name + ">" +
                     (sig.results.empty() ? "" : " -> " + typeList(sig.results)));
    define(live, results, sig.results);
  }

  /// An unregistered op with operands, an attribute and results.
  void unregisteredOp(unsigned indent, Live &live) {
    std::vector<Ty> operandTypes, types;
    for (unsigned n = pick(4); n > 0; --n)
      operandTypes.push_back(anyType());
    for (unsigned n = pick(3); n > 0; --n)
      types.push_back(anyType());
    std::vector<std::string> operands = uses(indent, live, operandTypes), results;
    std::string head = resultHead(types.size(), results);
    // An attribute, maybe a reference to a function (which keeps it alive).
    std::string attr = pick(2)   ? " <k = " + std::to_string(pick(100)) + " : i32>"
                       : pick(2) ? " <ref = @" + signatures[pick(numFunctions)].name + ">"
                                 : "";
    line(indent, head + "x.op" + std::to_string(pick(3)) + operandList(operands) + attr +
                     (types.empty() ? "" : " -> " + typeList(types)));
    define(live, results, types);
  }

  /// An unregistered op with one or two regions of one or two blocks, the
  /// first branching to the second through an unregistered jump.
  void unregisteredRegionOp(unsigned indent, Live &live, unsigned depth) {
    std::vector<Ty> types;
    for (unsigned n = pick(2); n > 0; --n)
      types.push_back(anyType());
    std::vector<std::string> operands, results;
    if (pick(2))
      operands.push_back(use(indent, live, anyType()));
    std::string head = resultHead(types.size(), results);
    line(indent, head + "x.wrap" + operandList(operands) + (types.empty() ? "" : " -> " + typeList(types)) + " {");
    for (unsigned r = 0, numRegions = 1 + pick(2); r < numRegions; ++r) {
      if (r)
        label(indent, "} {");
      unsigned numBlocks = 1 + pick(2);
      // Argument types of all blocks are drawn before any body, since the jump in the first block
      // must already match the arguments of the second.
      std::vector<std::vector<Ty>> argTypes(numBlocks);
      std::vector<std::string> names;
      for (unsigned b = 0; b < numBlocks; ++b) {
        for (unsigned n = pick(3); n > 0; --n)
          argTypes[b].push_back(anyType());
        // The number keeps growing over the whole module, so nested x.wrap ops do not repeat a
        // label.
        names.push_back("^x" + std::to_string(nextBlock++));
      }
      for (unsigned b = 0; b < numBlocks; ++b) {
        // Each block starts from the outer values alone and gets another block's values only as
        // jump operands.
        Live inner = live;
        // A first block without arguments needs no header; the second needs one because the jump
        // names it.
        if (b || !argTypes[b].empty())
          label(indent, names[b] + blockArguments(argTypes[b], inner) + ":");
        body(indent + 2, inner, depth + 1, pick(4));
        if (b + 1 < numBlocks) {
          line(indent + 2, "x.jump [" + names[b + 1] + operandList(uses(indent + 2, inner, argTypes[b + 1])) + "]");
        } else {
          std::vector<std::string> values;
          if (pick(2))
            values.push_back(use(indent + 2, inner, anyType()));
          line(indent + 2, "x.end" + operandList(values));
        }
      }
    }
    label(indent, "}");
    define(live, results, types);
  }

  void op(unsigned indent, Live &live, unsigned depth) {
    static const char *preds[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    // The extended shapes nest more and add calls of any signature and
    // unregistered ops.
    unsigned kind = pick(ext ? 20 : 14);
    if (kind >= 14) {
      if (kind >= 18 && unregistered)
        return kind == 18 ? unregisteredOp(indent, live)
                          : depth < 4 ? unregisteredRegionOp(indent, live, depth) : unregisteredOp(indent, live);
      kind = kind >= 16 ? 12 - (kind & 1) : 13; // more ifs, loops and calls
    }
    switch (kind) {
    case 0: case 1: case 2: case 3:
      return binary(indent, live);
    case 4: case 5:
      constant(indent, live, anyType());
      return;
    case 6: case 7: {
      Ty t = anyType();
      std::string a = use(indent, live, t), b = pick(5) ? use(indent, live, t) : a, v = fresh();
      line(indent, v + " = num.cmp(" + a + ", " + b + ") <pred = \"" + preds[pick(6)] + "\"> -> i1");
      live.values[I1].push_back(v);
      return;
    }
    case 8: {
      Ty t = anyType();
      std::string c = use(indent, live, I1), a = use(indent, live, t), b = pick(5) ? use(indent, live, t) : a,
                  v = fresh();
      line(indent, v + " = num.select(" + c + ", " + a + ", " + b + ") -> " + typeNames[t]);
      live.values[t].push_back(v);
      return;
    }
    case 9: {
      Ty t = pick(2) ? intType() : (pick(2) ? F32 : F16);
      std::string v = fresh();
      // use() runs while the argument is being built, so a constant it makes is written before
      // this op, even though its number is higher than v's.
      line(indent, v + " = num.neg(" + use(indent, live, t) + ") -> " + typeNames[t]);
      live.values[t].push_back(v);
      return;
    }
    case 10: case 11:
      // Regions nest at most four deep; below that the kinds with regions turn into simple ops,
      // which bounds the recursion.
      if (depth < 4)
        return ifOp(indent, live, depth);
      return binary(indent, live);
    case 12:
      if (depth < 4)
        return loopOp(indent, live, depth);
      return binary(indent, live);
    default: {
      if (ext)
        return call(indent, live);
      std::string v = fresh();
      // Fits every plain function, as all of them take these five types in this order.
      // emitFunction must change along with it.
      line(indent, v + " = fn.call(" + use(indent, live, I32) + ", " + use(indent, live, I1) + ", " +
                       use(indent, live, Index) + ", " + use(indent, live, F32) + ", " + use(indent, live, F16) +
                       ") <callee = @f" + std::to_string(pick(numFunctions)) + "> -> i32");
      live.values[I32].push_back(v);
      return;
    }
    }
  }

  // May write fewer ops than asked for, or none, once the limit is reached. The caller adds the
  // yield or terminator itself.
  void body(unsigned indent, Live &live, unsigned depth, unsigned length) {
    for (unsigned i = 0; i < length && roomLeft(); ++i)
      op(indent, live, depth);
  }

  /// "(%a: t, ...)" for new arguments of `types`, added to `live`; "" for none.
  std::string blockArguments(const std::vector<Ty> &types, Live &live) {
    std::vector<std::string> args;
    for (Ty t : types) {
      std::string a = fresh();
      args.push_back(a + ": " + typeNames[t]);
      live.values[t].push_back(a);
    }
    return args.empty() ? "" : "(" + valueList(args) + ")";
  }

  /// Branch arguments for a block taking `types` (all i32).
  std::string target(unsigned block, Live &live) {
    // `block` is never the entry. The number of operands must equal the arguments its header
    // declares, which both sides take from blockArgs.
    std::vector<std::string> args;
    for (size_t i = 0; i < blockArgs[block]; ++i)
      args.push_back(use(4, live, I32));
    return "^bb" + std::to_string(block) + (args.empty() ? "" : "(" + valueList(args) + ")");
  }

  void emitFunction(unsigned index) {
    nextValue = 0;
    std::string name = "f" + std::to_string(index);
    std::string type = "(i32, i1, index, f32, f16) -> i32";
    bool isPrivate = index > 0 && pick(2);
    std::string attrs = "<name = \"" + name + "\"" + (isPrivate ? ", private" : "") + ", type = " + type + ">";
    // A private function sometimes gets a body without blocks. The first function is always public
    // and always has blocks.
    if (isPrivate && pick(6) == 0) {
      line(2, "fn.def " + attrs + " {");
      out += "  }\n";
      return;
    }
    line(2, "fn.def " + attrs + " {");
    Live entry;
    std::string head = "^bb0(";
    // The order here must agree with `type` above and with the plain call in op(). It leaves one
    // value of each type live from the start, so use() never has to make a constant in the plain
    // shape.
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
    // Filled before the loop because every later block starts from a copy of the entry's values.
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
        line(4, "fn.ret(" + use(4, live, I32) + ")");
      } else if (pick(3) == 0) {
        line(4, "ctl.br [" + target(b + 1, live) + "]");
      } else {
        std::string cond = condition(4, live);
        // The next block is always one of the two targets. There are at least two blocks here, so
        // pick() gets a positive number and the other target is never the entry.
        std::string next = target(b + 1, live), other = target(1 + pick(numBlocks - 1), live);
        line(4, "ctl.cond_br(" + cond + ") [" + (pick(2) ? next + ", " + other : other + ", " + next) + "]");
      }
      if (b == 0)
        entry = live; // what the entry block's terminator made is in it too
    }
    out += "  }\n";
  }

  // Switch is printed as the unregistered x.switch and is chosen only when unregistered ops are
  // allowed.
  enum TermKind { Ret, Br, CondBr, Switch };

  /// A function of the extended shapes. Its control flow is chosen first: a
  /// spanning tree from the entry over the reachable blocks (each block's
  /// parent comes before it, so its dominators do too) plus random edges
  /// among them (back edges, self-loops, one block named twice), and
  /// unreachable blocks branching anywhere. A block then uses the values of
  /// its dominators, computed as the verifier does; an unreachable block
  /// those of the entry.
  void emitExtendedFunction(unsigned index) {
    nextValue = 0;
    const Signature &sig = signatures[index];
    std::vector<Ty> results = sig.results;
    std::string type = "(";
    for (size_t i = 0; i < sig.inputs.size(); ++i)
      type += (i ? ", " : "") + std::string(typeNames[sig.inputs[i]]);
    type += ") -> " + typeList(sig.results);
    bool isPrivate = index > 0 && pick(2);
    std::string attrs = "<name = \"" + sig.name + "\"" + (isPrivate ? ", private" : "") +
                        ", type = " + type + ">";
    line(2, "fn.def " + attrs + " {");
    if (isPrivate && pick(6) == 0) {
      label(2, "}");
      return;
    }
    // At most 6 reachable and 3 unreachable blocks, so a set of blocks fits in 32 bits.
    unsigned reachable = 1 + pick(6), numBlocks = reachable + (pick(3) ? 0 : 1 + pick(3));
    // ctl.cond_br has room for two children; a third needs x.switch.
    unsigned maxChildren = unregistered ? 3 : 2;
    std::vector<std::vector<unsigned>> children(numBlocks), succ(numBlocks);
    for (unsigned b = 1; b < reachable; ++b) {
      std::vector<unsigned> parents;
      // The list is never empty: block b - 1 has no children yet when b is placed.
      for (unsigned p = 0; p < b; ++p)
        if (children[p].size() < maxChildren)
          parents.push_back(p);
      children[parents[pick(unsigned(parents.size()))]].push_back(b);
    }
    std::vector<TermKind> kinds(numBlocks);
    for (unsigned b = 0; b < numBlocks; ++b) {
      bool isReachable = b < reachable;
      // A reachable block may target only reachable ones, or an unreachable block would stop being
      // so. With 4 reachable blocks any() gives 1 to 3. Targets is 0 only when the entry is the
      // sole block.
      unsigned targets = isReachable ? reachable - 1 : numBlocks - 1; // non-entry blocks it may branch to
      auto any = [&] { return 1 + pick(targets); };
      std::vector<unsigned> &s = succ[b];
      const std::vector<unsigned> &c = children[b];
      if (c.size() == 3 || (unregistered && !c.empty() && pick(5) == 0)) {
        kinds[b] = Switch;
        // All children are kept and up to two more targets are inserted among them, so the tree
        // edges that make blocks reachable survive.
        s = c;
        for (unsigned n = pick(3); n > 0; --n)
          s.insert(s.begin() + pick(unsigned(s.size()) + 1), pick(2) ? s[pick(unsigned(s.size()))] : any());
      } else if (c.size() == 2) {
        kinds[b] = CondBr;
        s = pick(2) ? c : std::vector<unsigned>{c[1], c[0]};
      } else if (c.size() == 1) {
        unsigned other = pick(3) == 0 ? c[0] : any(); // one block named twice, or any other
        unsigned k = pick(3);
        kinds[b] = k == 0 ? Br : CondBr;
        s = k == 0 ? std::vector<unsigned>{c[0]} : k == 1 ? std::vector<unsigned>{c[0], other}
                                                        : std::vector<unsigned>{other, c[0]};
      } else if (targets == 0 || pick(5) < 2) {
        kinds[b] = Ret;
      } else if (pick(2)) {
        kinds[b] = Br;
        s = {pick(3) == 0 ? b : any()}; // a self-loop, or a back edge
      } else {
        kinds[b] = CondBr;
        unsigned first = any();
        s = {first, pick(3) == 0 ? first : any()};
      }
    }
    // Dominators of the reachable blocks, as bit sets.
    std::vector<uint32_t> dom(numBlocks, ~0u);
    dom[0] = 1;
    for (bool changed = true; changed;) {
      changed = false;
      for (unsigned b = 1; b < reachable; ++b) {
        uint32_t d = ~0u;
        // Predecessors are found by searching the successor lists. Each reachable block but the
        // entry has at least its tree parent, so the intersection is never over nothing.
        for (unsigned p = 0; p < reachable; ++p)
          if (std::find(succ[p].begin(), succ[p].end(), b) != succ[p].end())
            d &= dom[p];
        d |= 1u << b;
        if (d != dom[b])
          dom[b] = d, changed = true;
      }
    }
    std::vector<std::vector<Ty>> argTypes(numBlocks);
    argTypes[0] = sig.inputs;
    // Drawn for all blocks up front, as a branch may lead to a block whose text is not written
    // yet.
    for (unsigned b = 1; b < numBlocks; ++b)
      for (unsigned n = pick(4); n > 0; --n)
        argTypes[b].push_back(anyType());
    // Each block's text on its own, in index order (dominators first); they
    // are printed entry first and the rest in a random order.
    std::vector<Live> blockLive(numBlocks);
    std::vector<std::string> texts(numBlocks);
    std::string saved;
    // line() and label() write to `out`, so it is set aside and collects one block at a time.
    // Swapping with the empty texts[b] leaves it empty for the next block, and the function's head
    // is put back after the loop.
    saved.swap(out);
    for (unsigned b = 0; b < numBlocks; ++b) {
      Live live;
      if (b >= reachable) {
        live = blockLive[0];
      } else if (b > 0) {
        // The immediate dominator: the strict dominator with most dominators.
        unsigned idom = 0;
        // Looking below b is enough: every dominator lies on the tree path from the entry, where
        // indices increase. The nearest one has the largest set itself.
        for (unsigned d = 0; d < b; ++d)
          if ((dom[b] >> d & 1) && std::popcount(dom[d]) > std::popcount(dom[idom]))
            idom = d;
        // These values already include those of all other dominators, because that block inherited
        // them in the same way.
        live = blockLive[idom];
      }
      label(2, "^bb" + std::to_string(b) + blockArguments(argTypes[b], live) + ":");
      body(4, live, 0, b == 0 ? 2 + pick(12) : pick(7));
      std::vector<std::string> targets;
      std::string cond;
      // The condition and branch operands may add constants, which must stand before the
      // terminator. They go into `live` too, so dominated blocks can use them.
      if (kinds[b] == CondBr)
        cond = condition(4, live);
      else if (kinds[b] == Switch)
        cond = use(4, live, I32);
      // Operands are chosen for each target separately, so a block named twice can receive
      // different values on the two edges.
      for (unsigned t : succ[b])
        targets.push_back("^bb" + std::to_string(t) + operandList(uses(4, live, argTypes[t])));
      switch (kinds[b]) {
      case Ret: {
        std::vector<std::string> values = uses(4, live, results);
        line(4, "fn.ret" + operandList(values));
        break;
      }
      case Br:
        line(4, "ctl.br [" + targets[0] + "]");
        break;
      case CondBr:
        line(4, "ctl.cond_br(" + cond + ") [" + targets[0] + ", " + targets[1] + "]");
        break;
      case Switch:
        line(4, "x.switch(" + cond + ") [" + valueList(targets) + "]");
        break;
      }
      blockLive[b] = std::move(live);
      texts[b].swap(out);
    }
    out.swap(saved);
    std::vector<unsigned> order;
    // Inserting at random places shuffles the blocks, so one may be printed ahead of the block
    // that dominates it and use values defined further down in the text.
    for (unsigned b = 1; b < numBlocks; ++b)
      order.insert(order.begin() + pick(unsigned(order.size()) + 1), b);
    out += texts[0];
    for (unsigned b : order)
      out += texts[b];
    label(2, "}");
  }

  Choices &choices;
  // `count` and `nextBlock` run through the whole module, while `nextValue` restarts with each
  // function.
  unsigned maxOps, count = 0, nextValue = 0, nextBlock = 0, numFunctions = 1;
  // `unregistered` is true only together with `ext`.
  bool ext, unregistered;
  // Number of i32 arguments of each block in the current function, plain shape only; `signatures`
  // is filled only in the extended one.
  std::vector<unsigned> blockArgs;
  std::vector<Signature> signatures;
  std::string out;
};
} // namespace

std::string generateRandomModule(Choices &choices, const RandomModuleOptions &options) {
  return Generator(choices, options).run();
}

// Sets only the limit; the other options keep their defaults.
std::string generateRandomModule(Choices &choices, unsigned maxOps) {
  RandomModuleOptions options;
  options.maxOps = maxOps;
  return generateRandomModule(choices, options);
}

// Three single passes and the six ordered pairs of different ones, nine in all, such as
// "builtin.module(cse,canonicalize)". The list is built on the first call, and the reference stays
// valid after that.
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

// Returns "" if all is well, else a report naming the step that failed. The steps build on each
// other, so the first failure ends the check.
std::string checkPipeline(VORLContext &context, const std::string &text, const std::string &pipeline) {
  // In place before parsing, so that the reports below can quote the diagnostics of whichever step
  // failed.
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
  // Checks the final module directly, apart from the verifier enabled in the pass manager.
  if (failed(verify(module.get(), true)))
    return "the result of " + pipeline + " does not verify:\n" + diagnostics.str();
  std::string first = printed(module.get());
  OwningOpRef<ModuleOp> again = parseSourceString(first, &context, "printed.vorl");
  if (!again)
    return "the result of " + pipeline + " does not parse back:\n" + diagnostics.str() + first;
  std::string second = printed(again.get());
  // Compares two printed forms, not the input: the generated text need not be laid out as the
  // printer would do it.
  if (first != second)
    return "the result of " + pipeline + " prints differently once parsed:\n" + first + "---\n" + second;
  return "";
}

} // namespace vorl::testing
