//===- PassRegistry.cpp - Passes by their pipeline name --------------------===//
#include "vorl/host/pass/PassRegistry.h"
#include "vorl/host/pass/Pass.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <map>

using namespace vorl;

namespace {
// Maps pipeline names to the factories that make passes, for the pipeline parser and the pass
// listing. Registration has to come before lookup, and callers create a fresh pass from the stored
// factory for each use. The map is ordered, so listings come out by name, and its entries do not
// move, so pointers handed out stay valid as more passes are registered.
std::map<std::string, PassInfo> &registry() {
  static auto *passes = new std::map<std::string, PassInfo>(); // outlives static registrations
  return *passes;
}

} // namespace

void vorl::registerPass(StringRef argument, StringRef description, PassAllocatorFunction factory) {
  // Registering a name again overwrites the entry in place, so pointers already handed out see the
  // new contents.
  registry()[argument.str()] = PassInfo{argument.str(), description.str(), std::move(factory)};
}

void vorl::registerPass(PassAllocatorFunction factory) {
  // A pass is built just to ask for its name and description. It must live until the call below
  // has copied both strings.
  std::unique_ptr<Pass> sample = factory();
  registerPass(sample->getArgument(), sample->getDescription(), std::move(factory));
}

const PassInfo *vorl::lookupPassInfo(StringRef argument) {
  auto it = registry().find(argument.str());
  return it == registry().end() ? nullptr : &it->second;
}

std::vector<const PassInfo *> vorl::getRegisteredPasses() {
  std::vector<const PassInfo *> result;
  for (const auto &[name, info] : registry())
    result.push_back(&info);
  return result;
}

std::string vorl::suggestPassArgument(StringRef argument) {
  std::string best;
  // Allows up to half the length in edits, but at least two. For "cs" the bound is max(2, 1) + 1 =
  // 3, so "cse" at distance 1 qualifies. If nothing is close enough the result is empty, and on a
  // tie the first name in order wins.
  size_t bestDistance = std::max<size_t>(2, argument.size() / 2) + 1;
  for (const auto &[name, info] : registry()) {
    size_t d = argument.edit_distance(name);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best;
}

void vorl::printRegisteredPasses(raw_ostream &os) {
  // Passes named test-... exist for the project's own tests.
  std::vector<const PassInfo *> shown;
  for (const PassInfo *info : getRegisteredPasses())
    if (!StringRef(info->argument).starts_with("test-"))
      shown.push_back(info);
  size_t width = 0;
  for (const PassInfo *info : shown)
    width = std::max(width, info->argument.size());
  for (const PassInfo *info : shown) {
    os << "  " << info->argument;
    // Pads to the longest name shown: if that has 12 characters, "cse" gets 9 spaces.
    os.indent(unsigned(width - info->argument.size()));
    os << "  - " << info->description << '\n';
    // A new pass holds the defaults: its options as pipeline text, one by one.
    std::unique_ptr<Pass> pass = info->factory();
    for (detail::PassOptions::OptionBase *option : pass->getPassOptions().getOptions()) {
      std::string text;
      raw_string_ostream printed(text);
      option->print(printed);
      printed.flush();
      // Drops the option name and one separator, 15 characters for max-iterations, to leave the
      // value. The min keeps the count in range when nothing was printed.
      StringRef value = StringRef(text).drop_front(std::min(text.size(), option->getArgStr().size() + 1));
      os << "      " << option->getArgStr() << " (" << option->getTypeName() << ", default ";
      if (text.empty())
        os << "none";
      else if (value.empty())
        os << "\"\"";
      else
        os << value;
      os << "): " << option->getDescription() << '\n';
    }
  }
}
