//===- PassManager.cpp - Running pipelines of passes -----------------------===//
#include "vorl/host/pass/PassManager.h"
#include "vorl/host/ir/Context.h"
#include "vorl/host/ir/Verifier.h"
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/support/CommaSeparatedList.h"

using namespace vorl;

// Builds a tree of passes, runs it over IR, and converts between that tree and its text form. An
// OpPassManager holds an ordered list in which an element is either a pass for its own anchor op
// or a nested manager for child ops. PipelineParser fills such a tree from text through nest and
// addPass. PassManager::run then checks the root op, loads dependent dialects, initializes the
// passes and hands over to runOn, which recurses through the tree. The first failure in any of
// these stages ends the run.
PassInstrumentation::~PassInstrumentation() = default;

/// Use lists are checked after every pass under --verify-each, and always in
/// builds made to find memory faults.
static bool checkUseLists(bool verifyEach) {
#ifdef VORL_ALWAYS_CHECK_USE_LISTS
  (void)verifyEach;
  return true;
#else
  return verifyEach;
#endif
}

OpPassManager::OpPassManager(StringRef anchorName, Nesting nesting, VORLContext *context)
    : anchorName(anchorName.str()), nesting(nesting), context(context) {}
OpPassManager::~OpPassManager() = default;

// A pass without an op name fits any anchor. Otherwise the names must match, or implicit nesting
// must supply a manager whose anchor does match, so the recursion stops after one step. Two
// mismatched passes in a row get two separate nested managers: the first pass visits all its
// targets before the second starts.
LogicalResult OpPassManager::addPass(std::unique_ptr<Pass> pass, std::string *error) {
  const std::optional<std::string> &passAnchor = pass->getOpName();
  if (passAnchor && *passAnchor != anchorName) {
    if (nesting == Nesting::Implicit)
      return nest(*passAnchor).addPass(std::move(pass), error);
    if (error)
      *error = "pass '" + pass->getArgument().str() + "' runs on '" + *passAnchor + "', not on '" + anchorName + "'";
    return failure();
  }
  // An element has either pass or nested set and the other null. The traversals below test one
  // pointer and dereference the other without checking it.
  elements.push_back({std::move(pass), nullptr});
  return success();
}

OpPassManager &OpPassManager::nest(StringRef opName) {
  // The nested manager lives on the heap, so the returned reference survives later growth of the
  // element list, until clear() or destruction.
  elements.push_back({nullptr, std::make_unique<OpPassManager>(opName, nesting, context)});
  return *elements.back().nested;
}

void OpPassManager::clear() { elements.clear(); }

void OpPassManager::forEachPass(function_ref<void(Pass &)> fn) {
  for (Element &e : elements) {
    if (e.pass)
      fn(*e.pass);
    else
      e.nested->forEachPass(fn);
  }
}

// Writes nested managers in the same form as the outer one, such as a(x,b(y)). Because the anchor
// is included, parseTop takes such text as addressing a manager of that anchor, not as one more
// level of nesting.
void OpPassManager::printAsTextualPipeline(raw_ostream &os) const {
  os << anchorName << '(';
  bool first = true;
  for (const Element &e : elements) {
    if (!first)
      os << ',';
    first = false;
    if (e.pass)
      e.pass->printAsTextualPipeline(os);
    else
      e.nested->printAsTextualPipeline(os);
  }
  os << ')';
}

std::string OpPassManager::str() const {
  std::string s;
  raw_string_ostream os(s);
  printAsTextualPipeline(os);
  return s;
}

// Initializes in pipeline order and stops at the first failure, so passes before the failing one
// have been initialized and later ones have not.
LogicalResult OpPassManager::initialize(VORLContext *context) {
  for (Element &e : elements)
    if (failed(e.pass ? e.pass->initialize(context) : e.nested->initialize(context)))
      return failure();
  return success();
}

void OpPassManager::collectDependentDialects(DialectRegistry &registry) const {
  for (const Element &e : elements) {
    if (e.pass)
      e.pass->getDependentDialects(registry);
    else
      e.nested->collectDependentDialects(registry);
  }
}

LogicalResult OpPassManager::runOn(Operation *op,
                                   const std::vector<std::unique_ptr<PassInstrumentation>> &instrumentations,
                                   bool verifyEach) {
  for (Element &e : elements) {
    // Targets are gathered before any nested pass runs, so changes to the blocks cannot disturb
    // the iteration. Matching ops added beside them meanwhile are not visited by this element. Ops
    // deeper than direct children need another level of nesting.
    if (e.nested) {
      // Every op of the nested anchor directly inside this op's regions.
      std::vector<Operation *> targets;
      for (Region &region : op->getRegions())
        for (Block &block : region)
          for (Operation &child : block)
            if (child.getName().getStringRef() == e.nested->anchorName)
              targets.push_back(&child);
      for (Operation *target : targets)
        if (failed(e.nested->runOn(target, instrumentations, verifyEach)))
          return failure();
      continue;
    }
    Pass *pass = e.pass.get();
    // Checked before the instrumentations are told anything, so a refused pass leaves no
    // runBeforePass without a matching after-call.
    if (!pass->canScheduleOn(op)) {
      op->emitError() << "pass '" << pass->getArgument() << "' cannot run on '" << op->getName().getStringRef()
                      << "'";
      return failure();
    }
    for (auto &inst : instrumentations)
      inst->runBeforePass(pass, op);
    // Broken use lists come first: other checks might read freed memory.
    bool checkUses = checkUseLists(verifyEach);
    // Use lists are examined only when the pass itself succeeded. Either failure is reported to
    // the instrumentations as a failed pass.
    if (failed(pass->runOn(op)) || (checkUses && failed(verifyUseLists(op, pass->getArgument())))) {
      for (auto &inst : instrumentations)
        inst->runAfterPassFailed(pass, op);
      return failure();
    }
    // What the pass erased is linked nowhere: its memory need not be kept
    // (a pass running a whole reduction would otherwise keep all of it).
    if (checkUses)
      op->getContext()->releaseErasedOperations();
    for (auto &inst : instrumentations)
      inst->runAfterPass(pass, op);
    // Comes after runAfterPass, so instrumentations have already seen this pass as successful when
    // verification fails.
    if (verifyEach && failed(verify(op, true))) {
      op->emitError() << "the IR does not verify after pass '" << pass->getArgument() << "'";
      return failure();
    }
  }
  return success();
}

LogicalResult PassManager::run(Operation *op) {
  if (op->getName().getStringRef() != anchorName) {
    op->emitError() << "a pass manager for '" << anchorName << "' cannot run on '" << op->getName().getStringRef()
                    << "'";
    return failure();
  }
  // Dialects are loaded before initialize because a pass may read the context there: the
  // canonicalizer collects its patterns from the operations registered at that moment.
  DialectRegistry dependent;
  collectDependentDialects(dependent);
  dependent.loadAll(context);
  if (failed(initialize(context)))
    return failure();
  if (!checkUseLists(verifyEach))
    return runOn(op, instrumentations, verifyEach);
  VORLContext *ctx = op->getContext();
  ctx->beginTrackingErasedOperations();
  // The result is stored instead of returned at once, so tracking also ends when a pass fails.
  LogicalResult result = runOn(op, instrumentations, verifyEach);
  ctx->endTrackingErasedOperations();
  return result;
}

//===----------------------------------------------------------------------===//
// Pipeline text
//===----------------------------------------------------------------------===//

namespace {
class PipelineParser {
public:
  PipelineParser(StringRef text, raw_ostream &err) : text(text), err(err) {}

  LogicalResult parseTop(OpPassManager &pm) {
    skipSpaces();
    // `anchor(...)` around the whole text addresses `pm` itself.
    size_t save = pos;
    StringRef name = parseName();
    skipSpaces();
    if (name == pm.getOpAnchorName() && peek() == '(') {
      size_t close = matchingParen(pos);
      // Without a match, close is npos and this sum wraps to 0, which is harmless because close is
      // tested before the result counts.
      size_t after = close + 1;
      while (after < text.size() && text[after] == ' ')
        ++after;
      // The wrapper is accepted only if its ')' ends the text. With anchor m, "m(cse)" fills pm
      // itself, while "m(cse),canonicalize" is a list whose first element is a nested manager for
      // m.
      if (close != StringRef::npos && after == text.size()) {
        ++pos;
        if (failed(parseList(pm, ')')))
          return failure();
        ++pos; // ')'
        return success();
      }
    }
    // Rewinds so that the name just read is parsed again as the first list element.
    pos = save;
    if (failed(parseList(pm, '\0')))
      return failure();
    // A top-level list stops at the first character it cannot continue with. "cse)" stops at index
    // 3 and is reported as an unexpected ')' at column 4.
    if (pos < text.size())
      return error(pos, "unexpected '" + std::string(1, text[pos]) + "'");
    return success();
  }

private:
  // Yields a null character at the end of the text, so callers can compare without a bounds check.
  char peek() const { return pos < text.size() ? text[pos] : '\0'; }
  void skipSpaces() {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\n' || text[pos] == '\t'))
      ++pos;
  }
  static bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
  }
  StringRef parseName() {
    size_t start = pos;
    while (pos < text.size() && isNameChar(text[pos]))
      ++pos;
    return text.slice(start, pos);
  }
  /// The ')' that closes the '(' at `open`. Option blocks `{...}` are
  /// skipped whole, as the element parser reads them: their text may hold
  /// any parentheses.
  size_t matchingParen(size_t open) const {
    // In "a(b(c))" with open at 1, depth goes to 1, then 2 at index 3, back to 1 at index 5, and
    // reaches 0 at index 6, which is returned.
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
      char c = text[i];
      if (c == '{') {
        i = closingBrace(i);
        if (i == StringRef::npos)
          return StringRef::npos;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        return i;
      }
    }
    return StringRef::npos;
  }

  size_t closingBrace(size_t open) const { return findClosingBrace(text, open); }

  // Columns count from 1 while the caret is indented by the index: at 4 reads as column 5, with
  // the caret under the fifth character. Returns failure so that callers can return the call
  // directly.
  LogicalResult error(size_t at, const Twine &message) {
    err << "error: in the pass pipeline at column " << unsigned(at + 1) << ": " << message << "\n  " << text
        << "\n  ";
    err.indent(unsigned(at));
    err << "^\n";
    return failure();
  }

  // Stops on the closer without consuming it; the caller steps over it. A null closer means the
  // list runs to the end of the text. A trailing comma is an error, since an element must follow
  // it.
  LogicalResult parseList(OpPassManager &pm, char closer) {
    skipSpaces();
    if (peek() == closer || (closer == '\0' && pos >= text.size()))
      return success(); // an empty pipeline
    for (;;) {
      if (failed(parseElement(pm)))
        return failure();
      skipSpaces();
      if (peek() == ',') {
        ++pos;
        skipSpaces();
        continue;
      }
      if (closer && peek() != closer)
        return error(pos, pos < text.size() ? "expected ',' or '" + std::string(1, closer) + "'"
                                            : "missing '" + std::string(1, closer) + "'");
      return success();
    }
  }

  LogicalResult parseElement(OpPassManager &pm) {
    size_t start = pos;
    StringRef name = parseName();
    if (name.empty())
      return error(pos, pos < text.size() ? "expected a pass name, found '" + std::string(1, text[pos]) + "'"
                                          : "expected a pass name");
    skipSpaces();
    if (peek() == '(') {
      ++pos;
      // A name followed by '(' is taken as an op name and is not looked up among the passes. The
      // nested manager joins pm before its contents are parsed, so it stays there even if they
      // turn out to be wrong.
      OpPassManager &nested = pm.nest(name);
      if (failed(parseList(nested, ')')))
        return failure();
      ++pos;
      return success();
    }
    StringRef options;
    if (peek() == '{') {
      size_t open = pos, close = closingBrace(pos);
      if (close == StringRef::npos)
        return error(open, "unbalanced '{' in the options of '" + name + "'");
      // Excludes both braces. Without a block the options stay empty, and initializeOptions is
      // still called with them.
      options = text.slice(open + 1, close);
      pos = close + 1;
    }
    const PassInfo *info = lookupPassInfo(name);
    if (!info) {
      std::string near = suggestPassArgument(name);
      return error(start, "unknown pass '" + name + "'" + (near.empty() ? "" : "; did you mean '" + near + "'?"));
    }
    std::unique_ptr<Pass> pass = info->factory();
    std::string optionErrors;
    raw_string_ostream optionStream(optionErrors);
    if (failed(pass->initializeOptions(options, optionStream))) {
      StringRef message = StringRef(optionErrors).trim();
      // error() writes its own prefix, so one already in the option message is dropped.
      message.consume_front("error: ");
      return error(start, "in the options of '" + name + "': " + message);
    }
    // Reports a pass unsuited to its anchor while a column can still be given. With no context or
    // an unregistered anchor this is skipped, and runOn makes the check on the actual op.
    if (VORLContext *ctx = pm.getContext())
      if (auto anchor = RegisteredOperationName::lookup(pm.getOpAnchorName(), ctx); anchor && !pass->canScheduleOn(*anchor))
        return error(start, "pass '" + name + "' cannot run on '" + pm.getOpAnchorName() + "'");
    std::string addError;
    if (failed(pm.addPass(std::move(pass), &addError)))
      return error(start, addError);
    return success();
  }

  StringRef text;
  raw_ostream &err;
  // Index of the next unread character, shared by all the parse methods.
  size_t pos = 0;
};
} // namespace

// Passes are added to pm as they are parsed, so after a failure pm keeps those that came before
// the error.
LogicalResult vorl::parsePassPipeline(StringRef pipeline, OpPassManager &pm, raw_ostream &errorStream) {
  return PipelineParser(pipeline, errorStream).parseTop(pm);
}
