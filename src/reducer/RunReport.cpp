//===- RunReport.cpp - A page that shows how a reduction went ---------------===//
#include "vorl/reducer/RunReport.h"

#include "vorl/host/support/FileSystem.h"
#include "vorl/host/support/SmallString.h"
#include "vorl/host/support/raw_ostream.h"

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace vorl;

namespace {
using Clock = std::chrono::steady_clock;

/// The plot's line; the bands' colours are far from it.
const char *const lineColour = "#d0021b";
// Palette::colourOf wraps round this list, so an eleventh pass takes the first colour again.
const char *const bandColours[] = {"#4e79a7", "#59a14f", "#edc948", "#b07aa1", "#76b7b2",
                                   "#9c755f", "#f28e2b", "#bab0ac", "#8cd17d", "#86bcb6"};

/// `text` as HTML text or attribute value. Control characters other than
/// tab and line breaks, which HTML does not allow, become U+FFFD.
void escape(raw_ostream &os, StringRef text) {
  for (char c : text) {
    switch (c) {
    case '&': os << "&amp;"; break;
    case '<': os << "&lt;"; break;
    case '>': os << "&gt;"; break;
    case '"': os << "&quot;"; break;
    case '\'': os << "&#39;"; break;
    case '\t': case '\n': case '\r': os << c; break;
    default:
      // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would be
      // negative there, count as below 0x20 and be replaced. With it they go through unchanged.
      if ((unsigned char)c < 0x20 || c == 0x7f)
        os << "&#xFFFD;";
      else
        os << c;
    }
  }
}

// `pattern` must take exactly one double. The result is cut at 63 characters, which the short
// number patterns used here stay well below.
std::string format(const char *pattern, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), pattern, value);
  return buffer;
}

/// A size for an axis: 950, 12k, 1.5M.
std::string bytesLabel(double bytes) {
  // Three significant digits from 10000 up: 9500 gives "9500", 12345 gives "12.3k" and 1500000
  // gives "1.5M".
  if (bytes < 10000)
    return format("%.0f", bytes);
  if (bytes < 1e6)
    return format("%.3gk", bytes / 1e3);
  return format("%.3gM", bytes / 1e6);
}

/// Steps of 1, 2 or 5 times a power of ten, about `count` of them up to `max`.
std::vector<double> linearTicks(double max, int count) {
  // `max` must be above zero for the logarithm. For a `max` of 100 and a `count` of 6, raw is 16.7
  // and power is 10; their ratio of 1.67 picks a step of 20, so the ticks are 0, 20, 40, 60, 80
  // and 100.
  double raw = max / count, power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = raw / power < 1.5 ? power : raw / power < 3.5 ? 2 * power : raw / power < 7.5 ? 5 * power : 10 * power;
  std::vector<double> ticks;
  // The small allowance keeps the last tick when repeated adding of a step such as 0.1 ends a hair
  // above `max`.
  for (double v = 0; v <= max * (1 + 1e-9); v += step)
    ticks.push_back(v);
  return ticks;
}

/// Where the passes go on the plots: one colour per pass, the same in the key.
struct Palette {
  // Filled by render() in the order of the pass totals, that is, of each pass's first appearance.
  // The index in it picks the colour, so both plots and the key must use the same palette.
  std::vector<std::string> passes;
  const char *colourOf(const std::string &pass) const {
    size_t i = std::find(passes.begin(), passes.end(), pass) - passes.begin();
    return bandColours[i % std::size(bandColours)];
  }
};

/// The best size against time or against tests, on bands of the passes.
void plot(raw_ostream &os, const RunStatistics &stats, const Palette &palette, bool overTests) {
  // In the SVG's own units: the plot area is 800 by 248, and the margins hold the tick labels and
  // the axis titles.
  const double width = 880, height = 300, left = 64, right = 16, top = 12, bottom = 40;
  const double plotW = width - left - right, plotH = height - top - bottom;
  const std::vector<RunStatistics::SizePoint> &sizes = stats.getSizes();
  const std::vector<RunStatistics::Stint> &stints = stats.getStints();
  double now = stats.getSeconds();
  // Kept above zero because xOf divides by it: a page may be written before any test has finished
  // or any time has passed.
  double xMax = overTests ? std::max<double>(1, double(stats.getTests())) : std::max(1e-3, now);
  double yHigh = 1, yLow = sizes.empty() ? 1 : double(sizes.front().bytes);
  for (const RunStatistics::SizePoint &p : sizes) {
    yHigh = std::max(yHigh, double(p.bytes));
    yLow = std::min(yLow, double(p.bytes));
  }
  // Logarithmic where the size fell far: the late, small steps stay visible.
  bool logScale = yLow >= 1 && yHigh >= 4 * yLow;
  // The factors leave some room above the line and, on a log scale, below it. Sizes from 1000 down
  // to 100 give a log axis from about 77 to 1100; sizes from 1000 to 400 differ less than fourfold
  // and get a linear one from 0 to 1050.
  double lo = logScale ? std::log(yLow / 1.3) : 0, hi = logScale ? std::log(yHigh * 1.1) : yHigh * 1.05;
  // Clamped to the right edge, so a point past xMax cannot leave the plot.
  auto xOf = [&](double x) { return left + plotW * std::min(x, xMax) / xMax; };
  auto yOf = [&](double bytes) {
    // The floor of 1 keeps the logarithm finite for an empty text.
    double v = logScale ? std::log(std::max(bytes, 1.0)) : bytes;
    return top + plotH * (1 - (v - lo) / (hi - lo));
  };
  auto num = [](double v) { return format("%.1f", v); };

  os << "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " << num(width) << ' ' << num(height)
     << "\" width=\"" << num(width) << "\" height=\"" << num(height) << "\" role=\"img\">\n";
  os << "<rect x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(plotW) << "\" height=\""
     << num(plotH) << "\" fill=\"#fafafa\" stroke=\"#999\"/>\n";
  for (size_t i = 0; i < stints.size(); ++i) {
    const RunStatistics::Stint &s = stints[i];
    // A stint's own end moves only when a test finishes or the next pass starts, so the band of
    // the one still running is drawn up to the present instead.
    bool running = i + 1 == stints.size() && !stats.isFinished();
    double x0 = overTests ? double(s.testsBefore) : s.start;
    double x1 = overTests ? double(s.testsBefore + s.tests) : running ? now : s.end;
    // Such a band would print with a width of 0.0. On the tests axis this drops the stints that
    // ran no test, for instance those answered wholly from the cache.
    if (xOf(x1) - xOf(x0) < 0.05)
      continue;
    os << "<rect class=\"band\" x=\"" << num(xOf(x0)) << "\" y=\"" << num(top) << "\" width=\""
       << num(xOf(x1) - xOf(x0)) << "\" height=\"" << num(plotH) << "\" fill=\"" << palette.colourOf(s.pass)
       << "\" fill-opacity=\"0.25\"><title>";
    escape(os, s.pass);
    os << ", round " << s.round << "</title></rect>\n";
  }
  // Axes: sizes on the left, time or tests below.
  std::vector<double> yTicks;
  if (logScale) {
    // Goes through whole decades around the range and keeps what falls inside. For an axis from 77
    // to 1100, k runs from 1 to 4, and of 10, 20, 50 and so on only 100, 200, 500 and 1000 stay.
    for (int k = int(std::floor(lo / std::log(10.0))); k <= int(std::ceil(hi / std::log(10.0))); ++k)
      for (double m : {1.0, 2.0, 5.0}) {
        double v = m * std::pow(10.0, k), l = std::log(v);
        if (l >= lo && l <= hi)
          yTicks.push_back(v);
      }
  } else {
    // The same top as `hi` on the linear scale, so the ticks cover the whole axis.
    yTicks = linearTicks(yHigh * 1.05, 5);
  }
  for (double v : yTicks) {
    double y = yOf(v);
    os << "<line x1=\"" << num(left) << "\" y1=\"" << num(y) << "\" x2=\"" << num(left + plotW) << "\" y2=\""
       << num(y) << "\" stroke=\"#ddd\"/><text x=\"" << num(left - 6) << "\" y=\"" << num(y + 4)
       << "\" text-anchor=\"end\">" << bytesLabel(v) << "</text>\n";
  }
  for (double v : linearTicks(xMax, 6)) {
    double x = xOf(v);
    os << "<line x1=\"" << num(x) << "\" y1=\"" << num(top + plotH) << "\" x2=\"" << num(x) << "\" y2=\""
       << num(top + plotH + 5) << "\" stroke=\"#999\"/><text x=\"" << num(x) << "\" y=\"" << num(top + plotH + 18)
       << "\" text-anchor=\"middle\">" << (overTests ? format("%.0f", v) : format("%g", v)) << "</text>\n";
  }
  os << "<text x=\"" << num(left + plotW / 2) << "\" y=\"" << num(height - 4) << "\" text-anchor=\"middle\">"
     << (overTests ? "tests" : "seconds") << "</text>\n";
  os << "<text x=\"12\" y=\"" << num(top + plotH / 2) << "\" text-anchor=\"middle\" transform=\"rotate(-90 12 "
     << num(top + plotH / 2) << ")\">bytes" << (logScale ? " (log scale)" : "") << "</text>\n";
  // With no size recorded there is no line to start, and front() below would have nothing to
  // return. The frame, bands and axes still make a complete SVG.
  if (sizes.empty()) {
    os << "</svg>\n";
    return;
  }
  // The best size as steps; steps within half a pixel of each other share
  // a column, so the line stays small however many steps there were.
  struct Point {
    double x, y;
  };
  // Starts at the left edge with the input's size, which is the first one recorded.
  std::vector<Point> line{{xOf(0), yOf(double(sizes.front().bytes))}};
  for (size_t i = 1; i < sizes.size(); ++i) {
    double x = xOf(overTests ? double(sizes[i].tests) : sizes[i].seconds), y = yOf(double(sizes[i].bytes));
    // Only the last corner's height changes, not its x, so a column never grows wider than half a
    // unit: after a step at 100.0, one at 100.3 lowers that corner and one at 100.6 starts a new
    // one. The check for two points keeps the starting point at the input's size.
    if (line.size() >= 2 && x - line.back().x < 0.5) {
      line.back().y = y;
      continue;
    }
    // Two points per step: across at the old size up to the moment of the change, then straight to
    // the new size. A single point would draw a slope through sizes that never existed.
    line.push_back({x, line.back().y});
    line.push_back({x, y});
  }
  // Carries the last size on to the right edge, as it has stayed the best since.
  line.push_back({xOf(xMax), line.back().y});
  os << "<polyline class=\"size\" fill=\"none\" stroke=\"" << lineColour
     << "\" stroke-width=\"2.5\" stroke-linejoin=\"round\" points=\"";
  for (const Point &p : line)
    os << num(p.x) << ',' << num(p.y) << ' ';
  os << "\"/>\n</svg>\n";
}

// Writes the number cells and closes the row; the caller has opened the row and written the cells
// before them. Without `withRounds` the caller supplies the rounds cell itself, as the total row
// does with an empty one. The share is 0 when nothing has been removed, which avoids a division by
// zero.
void cells(raw_ostream &os, const RunStatistics::PassTotals &t, size_t removedTotal, bool withRounds) {
  if (withRounds)
    os << "<td>" << t.rounds << "</td>";
  os << "<td>" << t.tests << "</td><td>" << t.cacheHits << "</td><td>" << t.kept << "</td><td>" << t.bytesRemoved
     << "</td><td>" << format("%.1f%%", removedTotal ? 100.0 * double(t.bytesRemoved) / double(removedTotal) : 0.0)
     << "</td><td>" << format("%.2f s", t.seconds) << "</td></tr>\n";
}

// Put inline into the page by render(), whose content policy allows inline styles and no outside
// ones.
const char *const style = R"(body{font:14px/1.45 system-ui,sans-serif;margin:24px;color:#222;max-width:920px}
h1{font-size:20px}h2{font-size:16px;margin-top:28px}
table{border-collapse:collapse}th,td{padding:3px 10px;white-space:nowrap;text-align:right;border-bottom:1px solid #ddd}
th:first-child,td:first-child{text-align:left;white-space:normal}tr.total td{font-weight:bold}
svg{max-width:100%;height:auto;font-size:12px}
pre{background:#f5f5f5;padding:10px;overflow:auto;font-size:12px}
.key span{display:inline-block;width:12px;height:12px;margin:0 5px 0 14px;vertical-align:-1px}
.state{padding:6px 10px;background:#eef3fb}.state.done{background:#eef8ee}
)";
} // namespace

// `inPlace` reads the member through `this->options`, because the parameter of the same name has
// been moved from. Members are initialised in the order of their declaration, so `options` has to
// be declared before `inPlace`.
RunReport::RunReport(const RunStatistics &stats, RunReportOptions options)
    : stats(stats), options(std::move(options)), inPlace(sys::fs::isWrittenInPlace(this->options.path)) {
  std::time_t now = std::time(nullptr);
  std::tm utc;
  char date[32];
  // If the time cannot be converted, `started` is not set, and render() leaves the start time out
  // when it is empty.
  if (::gmtime_r(&now, &utc) && std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M UTC", &utc))
    started = date;
}

// Tries out what a later write needs without touching an existing report: for a regular file or a
// path that does not exist yet, it creates and removes a temporary file in the same directory.
// Permission on the report file itself is not what counts there, since the file is replaced.
std::error_code RunReport::checkWritable() const {
  struct stat st;
  if (::stat(options.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return std::make_error_code(std::errc::is_a_directory);
  // A FIFO or a device is written in place, not replaced.
  if (::stat(options.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return ::access(options.path.c_str(), W_OK) == 0 ? std::error_code() : std::error_code(errno, std::generic_category());
  StringRef path(options.path);
  size_t slash = path.rfind('/');
  // "out.html" gives ".", "/out.html" gives "/" and "a/out.html" gives "a".
  StringRef dir = slash == StringRef::npos ? StringRef(".") : slash == 0 ? StringRef("/") : path.substr(0, slash);
  int fd;
  SmallString<256> probe;
  if (std::error_code ec = sys::fs::createUniqueFileIn(dir, ".report", "tmp", fd, probe))
    return ec;
  ::close(fd);
  // A probe that cannot be removed also counts as an error.
  return sys::fs::remove(probe.str());
}

// Whether `path` leads to the report's own file. Existing files are compared by identity, which
// sees through links. If that finds no match, as when the report does not exist yet, the
// normalised absolute paths are compared as text, so "./r.html" and "x/../r.html" still match.
bool RunReport::namesFile(StringRef path) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::equivalent(options.path, path.str(), ec))
    return true;
  return fs::absolute(options.path, ec).lexically_normal() == fs::absolute(path.str(), ec).lexically_normal();
}

void RunReport::passStarted(StringRef, unsigned round) {
  changed = true;
  // Must be worked out before `reducing` is set on the next line. It is true once, at the first
  // pass of round 1 or later, and makes update() write the first page without waiting for the
  // interval. Passes of round 0 write nothing.
  bool first = round >= 1 && !reducing;
  reducing |= round >= 1;
  update(first);
}

void RunReport::testFinished(const TestReport &report) {
  if (report.number == 1)
    best.assign(report.text.data(), report.text.size()); // the input, the best until a smaller one
  changed = true;
  update(false);
}

// Keeps its own copy of the text, since a page may be rendered long after this call.
void RunReport::newBest(StringRef text, size_t, StringRef) {
  best.assign(text.data(), text.size());
  changed = true;
  update(false);
}

std::error_code RunReport::finish(ReductionStatus status, StringRef error) {
  // No round of reduction has begun, so no page is written and an existing file stays as it is.
  if (!reducing)
    return {};
  switch (status) {
  case ReductionStatus::Reduced:
    outcome = "Finished.";
    break;
  case ReductionStatus::PipelineFailed:
    outcome = error.empty() ? "Stopped: a pass failed." : "Stopped: a pass failed: " + error.str();
    break;
  default:
    outcome = "Stopped: " + (error.empty() ? std::string("the test could not be run") : error.str());
    break;
  }
  // Calls write() directly, not update(): the last page must not wait for the interval, and a
  // target written in place gets its only page here. The outcome set above turns the page from
  // "Running" into its final form.
  return write();
}

void RunReport::update(bool force) {
  // A descriptor, FIFO or device cannot be replaced: each write would add a
  // page after the last, so it gets the page once, from finish().
  if (!reducing || inPlace)
    return;
  auto now = Clock::now();
  // Writing takes at most about a twentieth of the run, however big the page.
  auto interval = std::max<Clock::duration>(options.interval, writeTime * 20);
  // After a write that took 0.5 s the next one waits at least 10 s, even if the configured
  // interval is shorter. The error is dropped here because write() keeps it in `writeError`, so a
  // failed page does not stop the reduction.
  if (force || (changed && now - lastWrite >= interval))
    (void)write();
}

std::error_code RunReport::write() {
  auto begin = Clock::now();
  std::error_code ec = sys::fs::writeFileAtomically(options.path, [&](raw_ostream &os) { render(os); });
  // Taken after the write, so the interval runs from its end and the write's own time is not
  // counted towards it.
  lastWrite = Clock::now();
  writeTime = lastWrite - begin;
  // After a failure `changed` stays set, so a later update tries again once the interval has
  // passed. Only the first error is kept.
  if (!ec)
    changed = false;
  else if (!writeError)
    writeError = ec;
  return ec;
}

void RunReport::render(raw_ostream &os) const {
  Palette palette;
  std::vector<RunStatistics::PassTotals> totals = stats.getPassTotals();
  for (const RunStatistics::PassTotals &t : totals)
    palette.passes.push_back(t.pass);
  size_t input = stats.getInputBytes(), bestBytes = stats.getBestBytes();
  // The sizes are unsigned; the check keeps a best larger than the input from wrapping round to a
  // huge number.
  size_t removed = input > bestBytes ? input - bestBytes : 0;

  os << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>vorl-reduce: ";
  escape(os, options.inputName);
  os << "</title>\n<style>\n" << style << "</style>\n</head>\n<body>\n<h1>Reduction of ";
  escape(os, options.inputName);
  os << "</h1>\n";
  // The outcome is empty until finish() sets it, so it tells a page written during the run from
  // the last one.
  if (outcome.empty()) {
    os << "<p class=\"state\">Running: this page was written " << format("%.1f", stats.getSeconds()) << " s into the run";
    if (!stats.getStints().empty()) {
      os << ", in round " << stats.getStints().back().round << ", pass ";
      escape(os, stats.getStints().back().pass);
    }
    os << ". It is rewritten as the run goes; if the run was stopped, it shows where the run stood.</p>\n";
  } else {
    os << "<p class=\"state done\">";
    escape(os, outcome);
    os << "</p>\n";
  }
  os << "<p>";
  escape(os, options.inputName);
  os << ": " << input << " &rarr; " << bestBytes << " bytes ("
     << format("%.1f", input ? 100.0 * double(removed) / double(input) : 0.0) << "% smaller) in "
     << format("%.2f", stats.getSeconds()) << " s; " << stats.getTests() << " tests, " << stats.getCacheHits()
     << " answers from the cache";
  if (!options.testName.empty()) {
    os << "; test: <code>";
    escape(os, options.testName);
    os << "</code>";
  }
  if (!started.empty())
    os << "; started " << started;
  os << ".</p>\n";

  os << "<h2>Best size over time</h2>\n";
  plot(os, stats, palette, /*overTests=*/false);
  os << "<h2>Best size over tests</h2>\n";
  plot(os, stats, palette, /*overTests=*/true);
  os << "<p class=\"key\">Where each pass worked:";
  for (const std::string &pass : palette.passes) {
    os << "<span style=\"background:" << palette.colourOf(pass) << "\"></span>";
    escape(os, pass);
  }
  os << "</p>\n";

  os << "<h2>Passes</h2>\n<table>\n<tr><th>pass</th><th>rounds</th><th>tests</th><th>from the cache</th>"
        "<th>steps kept</th><th>bytes removed</th><th>share</th><th>time</th></tr>\n";
  RunStatistics::PassTotals all{"total"};
  for (const RunStatistics::PassTotals &t : totals) {
    os << "<tr><td>";
    escape(os, t.pass);
    os << "</td>";
    cells(os, t, removed, true);
    all.add(t);
  }
  os << "<tr class=\"total\"><td>total</td><td></td>";
  cells(os, all, removed, false);
  os << "</table>\n";

  os << "<h2>Rounds</h2>\n<table>\n<tr><th>pass</th><th>round</th><th>tests</th><th>from the cache</th>"
        "<th>steps kept</th><th>bytes removed</th><th>share</th><th>time</th></tr>\n";
  const std::vector<RunStatistics::Stint> &stints = stats.getStints();
  for (size_t i = 0; i < stints.size(); ++i) {
    const RunStatistics::Stint &s = stints[i];
    // Filled by position, in the order of PassTotals' fields. The stint's round number goes where
    // the totals have their count of rounds, so cells() prints it under "round".
    RunStatistics::PassTotals t{s.pass, s.round, s.tests, s.cacheHits, s.kept, s.bytesRemoved, s.end - s.start};
    // As in plot(), the running stint is timed up to the present, not to its last test.
    if (i + 1 == stints.size() && !stats.isFinished())
      t.seconds = stats.getSeconds() - s.start;
    os << "<tr><td>";
    escape(os, s.pass);
    os << "</td>";
    cells(os, t, removed, true);
  }
  os << "</table>\n";

  // The size is that of the text itself, before escaping makes it longer.
  os << "<h2>" << (outcome.empty() ? "Best module so far" : "Result") << " (" << best.size() << " bytes)</h2>\n<pre>";
  escape(os, best);
  os << "</pre>\n</body>\n</html>\n";
}
