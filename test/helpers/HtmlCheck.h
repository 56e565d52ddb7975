// A strict reading of the HTML pages the reducer writes: one whole
// document, every element closed in order, raw text only in <style>, and
// every '&' an entity. Stricter than a browser, so that a page cut short or
// user text that was not escaped shows up as a problem.
#ifndef VORL_TEST_HTMLCHECK_H
#define VORL_TEST_HTMLCHECK_H

#include <cctype>
#include <string>
#include <vector>

namespace vorl::testing {

/// "" for a well-formed page, else what is wrong and where.
inline std::string checkHtml(const std::string &page) {
  const std::string start = "<!DOCTYPE html>\n";
  if (page.compare(0, start.size(), start) != 0)
    return "no doctype at the start";
  const char *voids[] = {"meta", "br", "hr", "img", "input", "link"};
  std::vector<std::string> open;
  size_t i = start.size();
  auto where = [&](size_t at) { return " at byte " + std::to_string(at); };
  while (i < page.size()) {
    char c = page[i];
    if (c == '&') {
      size_t j = i + 1;
      if (j < page.size() && page[j] == '#')
        ++j;
      while (j < page.size() && std::isalnum((unsigned char)page[j]))
        ++j;
      if (j == i + 1 || j >= page.size() || page[j] != ';')
        return "a bare '&'" + where(i);
      i = j + 1;
      continue;
    }
    if (c == '>')
      return "a bare '>'" + where(i);
    if (c != '<') {
      ++i;
      continue;
    }
    bool closing = i + 1 < page.size() && page[i + 1] == '/';
    size_t nameStart = i + (closing ? 2 : 1), j = nameStart;
    while (j < page.size() && (std::isalnum((unsigned char)page[j]) || page[j] == '-'))
      ++j;
    std::string name = page.substr(nameStart, j - nameStart);
    if (name.empty())
      return "a bare '<'" + where(i);
    // Attributes: quoted values may hold anything but their quote and '<'.
    bool selfClosing = false;
    while (j < page.size() && page[j] != '>') {
      if (page[j] == '"' || page[j] == '\'') {
        size_t end = page.find(page[j], j + 1);
        if (end == std::string::npos)
          return "an unclosed attribute value" + where(j);
        if (page.find('<', j) < end)
          return "a '<' in an attribute value" + where(j);
        j = end;
      } else if (page[j] == '<') {
        return "a '<' inside a tag" + where(j);
      }
      selfClosing = page[j] == '/' && j + 1 < page.size() && page[j + 1] == '>';
      ++j;
    }
    if (j >= page.size())
      return "a tag cut short" + where(i);
    i = j + 1;
    if (closing) {
      if (open.empty() || open.back() != name)
        return "</" + name + "> closes " + (open.empty() ? "nothing" : "<" + open.back() + ">") + where(nameStart);
      open.pop_back();
      continue;
    }
    bool isVoid = false;
    for (const char *v : voids)
      isVoid |= name == v;
    if (selfClosing || isVoid)
      continue;
    if (open.empty() && name != "html")
      return "<" + name + "> outside <html>" + where(nameStart);
    open.push_back(name);
    if (name == "style") {
      size_t end = page.find("</style>", i);
      if (end == std::string::npos)
        return "an unclosed <style>" + where(i);
      i = end;
    }
  }
  if (!open.empty())
    return "<" + open.back() + "> is never closed (the page is cut short?)";
  return "";
}

/// The text of the first <tag ...>...</tag> with entities resolved (the
/// ones the reducer writes).
inline std::string elementText(const std::string &page, const std::string &tag) {
  size_t begin = page.find("<" + tag);
  if (begin == std::string::npos)
    return "";
  begin = page.find('>', begin) + 1;
  size_t end = page.find("</" + tag + ">", begin);
  std::string raw = page.substr(begin, end - begin), text;
  const struct {
    const char *entity, *text;
  } entities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}};
  for (size_t i = 0; i < raw.size();) {
    bool matched = false;
    for (const auto &e : entities)
      if (raw.compare(i, std::string(e.entity).size(), e.entity) == 0) {
        text += e.text;
        i += std::string(e.entity).size();
        matched = true;
        break;
      }
    if (!matched)
      text += raw[i++];
  }
  return text;
}

} // namespace vorl::testing

#endif // VORL_TEST_HTMLCHECK_H
