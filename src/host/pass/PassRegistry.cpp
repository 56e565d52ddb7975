//===- PassRegistry.cpp - Passes by their pipeline name --------------------===//
#include "host/pass/PassRegistry.h"

#include <algorithm>
#include <map>

using namespace vorl;

namespace {
std::map<std::string, PassInfo> &registry() {
  static auto *passes = new std::map<std::string, PassInfo>(); // outlives static registrations
  return *passes;
}

size_t editDistance(StringRef a, StringRef b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}
} // namespace

void vorl::registerPass(StringRef argument, StringRef description, PassAllocatorFunction factory) {
  registry()[argument.str()] = PassInfo{argument.str(), description.str(), std::move(factory)};
}

void vorl::registerPass(PassAllocatorFunction factory) {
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
  size_t bestDistance = std::max<size_t>(2, argument.size() / 2) + 1;
  for (const auto &[name, info] : registry()) {
    size_t d = editDistance(argument, name);
    if (d < bestDistance) {
      bestDistance = d;
      best = name;
    }
  }
  return best;
}

void vorl::printRegisteredPasses(raw_ostream &os) {
  size_t width = 0;
  for (const PassInfo *info : getRegisteredPasses())
    width = std::max(width, info->argument.size());
  for (const PassInfo *info : getRegisteredPasses()) {
    os << "  " << info->argument;
    os.indent(unsigned(width - info->argument.size()));
    os << "  - " << info->description << '\n';
  }
}
