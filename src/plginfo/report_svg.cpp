/*
 * Draws the report as an SVG picture with two plots, one above the other, on a shared logarithmic
 * distance axis. The axis is fitted first to the curve rows and histogram bins, and everything
 * placed by distance then goes through it, so that equal distances line up in both plots. Elements
 * are written straight to the stream from back to front, since SVG paints later ones over earlier
 * ones: background, grid, base lines, series, bars and last the mark of the suggestion.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "put.h"
#include "report.h"

namespace {

// Positions are in the units of the viewBox, with y growing downwards, so a plot's bottom is the
// larger number.
constexpr double kLeft = 80, kRight = 720, kWidth = 800;
constexpr double kCurveTop = 50, kCurveBottom = 300, kBarsTop = 350, kBarsBottom = 520;

// Text for XML: markup characters escaped, bytes outside printable ASCII as '?'.
std::string xml_text(const std::string& s) {
  std::string out;
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Works for signed and unsigned char alike: a byte above 127 fails one of the two tests. A
        // character of two UTF-8 bytes thus gives two question marks.
        out += (c >= ' ' && c <= '~') ? c : '?';
    }
  }
  return out;
}

// The log axis of distance shared by both plots; distance 0 sits at the left edge.
struct log_axis {
  double lo = 1, hi = 10;
  // Positive distances start 30 units right of the edge, which keeps them apart from 0. With lo
  // 0.001 and hi 1, a D of 0.01 gives t = 1/3 and x = 110 + 610/3, about 313.3. Values outside the
  // range are held at its ends. Needs 0 < lo < hi, or the division has no meaning.
  double x(double d) const {
    if (d <= 0) {
      return kLeft;
    }
    const double t = (std::log10(d) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
    return kLeft + 30 + std::clamp(t, 0.0, 1.0) * (kRight - kLeft - 30);
  }
};

log_axis axis_for(const mesh_report& r) {
  // Limits start inside out, so the first positive distance sets both.
  log_axis a{std::numeric_limits<double>::infinity(), 0};
  for (const curve_row& row : r.curve) {
    if (row.distance > 0) {
      a.lo = std::min(a.lo, static_cast<double>(row.distance));
      a.hi = std::max(a.hi, static_cast<double>(row.distance));
    }
  }
  for (const histogram_bin& b : r.histogram) {
    a.lo = std::min(a.lo, b.low);
    a.hi = std::max(a.hi, b.high);
  }
  // Still infinite when there was no positive distance and no bin; any valid range will then do.
  if (!std::isfinite(a.lo)) {
    a = {1, 10};
  }
  // A single distance, say 0.5, gets the range 0.5 to 5, which keeps the axis from dividing by
  // zero.
  if (a.hi <= a.lo) {
    a.hi = a.lo * 10;
  }
  return a;
}

void ticks(std::FILE* fp, const log_axis& a, double bottom) {
  // Rounding outwards tries every power of ten that could fit: for 0.002 to 0.5 these are 1e-3 to
  // 1e0, of which the test below keeps 1e-2 and 1e-1.
  for (int e = static_cast<int>(std::floor(std::log10(a.lo)));
       e <= static_cast<int>(std::ceil(std::log10(a.hi))); ++e) {
    const double d = std::pow(10.0, e);
    // The slack of a thousandth keeps a tick at the very end of the axis: the float nearest 0.001
    // is slightly above it as a double, and an exact test would drop 1e-3.
    if (d < a.lo * 0.999 || d > a.hi * 1.001) {
      continue;
    }
    put(fp,
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#ddd\"/>\n"
        "<text x=\"{0:.1f}\" y=\"{3}\" text-anchor=\"middle\">1e{4}</text>\n",
        a.x(d), kCurveTop, bottom, bottom + 15, e);
  }
}

// One series of the curve, scaled to its own largest value.
void series(std::FILE* fp, const mesh_report& r, const log_axis& a, const char* colour,
            double label_x, int32_t (*value)(const curve_row&)) {
  // At least 1, so that a series of zeros lies on the base line instead of dividing by zero.
  int32_t most = 1;
  for (const curve_row& row : r.curve) {
    most = std::max(most, value(row));
  }
  std::string points;
  for (const curve_row& row : r.curve) {
    // The height is a double before VALUE comes in, so nothing is cut to whole numbers: 30 of at
    // most 120 gives 300 - 250 * 30 / 120 = 237.5.
    const double y = kCurveBottom - (kCurveBottom - kCurveTop) * value(row) / most;
    points += fmt::format("{:.1f},{:.1f} ", a.x(static_cast<double>(row.distance)), y);
  }
  put(fp, "<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\"/>\n", points,
      colour);
  put(fp, "<text x=\"{}\" y=\"{}\" fill=\"{}\">max {}</text>\n", label_x, kCurveTop - 5, colour,
      most);
}

void histogram(std::FILE* fp, const mesh_report& r, const log_axis& a) {
  // The twins share the scale of the bins, so their bar can be compared with the others.
  int32_t most = std::max(1, r.twin_points);
  for (const histogram_bin& b : r.histogram) {
    most = std::max(most, b.count);
  }
  auto bar = [&](double x0, double x1, int32_t count) {
    const double h = (kBarsBottom - kBarsTop) * count / most;
    // One unit is taken off the width as a gap between neighbouring bars, but a narrow bin still
    // gets a bar 1 wide.
    put(fp,
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
        "fill=\"#888\"/>\n",
        x0, kBarsBottom - h, std::max(1.0, x1 - x0 - 1), h);
  };
  // Twins have distance 0; their bar ends at 100, short of 110 where positive distances begin.
  bar(kLeft, kLeft + 20, r.twin_points);
  for (const histogram_bin& b : r.histogram) {
    bar(a.x(b.low), a.x(b.high), b.count);
  }
  put(fp,
      "<text x=\"{}\" y=\"{}\">nearest used neighbour of each used point (0 at the "
      "left), most {}</text>\n",
      kLeft, kBarsTop - 8, most);
}

}  // namespace

void write_svg(std::FILE* fp, const std::string& file, const mesh_report& r) {
  const log_axis a = axis_for(r);
  put(fp,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"560\" "
      "viewBox=\"0 0 {0} 560\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<text x=\"{1}\" y=\"20\" font-size=\"14\">{2}: weld curve against distance "
      "(log)</text>\n",
      kWidth, kLeft, xml_text(file));
  // Called once per plot for the labels under each; the second call's lines run from the top of
  // the curve down through the histogram.
  ticks(fp, a, kCurveBottom);
  ticks(fp, a, kBarsBottom);
  put(fp, "<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"black\"/>\n", kLeft,
      kCurveBottom, kRight);
  put(fp, "<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"black\"/>\n", kLeft,
      kBarsBottom, kRight);
  series(fp, r, a, "#2060c0", kLeft, [](const curve_row& row) { return row.welded; });
  series(fp, r, a, "#c03020", kRight - 60, [](const curve_row& row) { return row.edges.boundary; });
  put(fp,
      "<text x=\"{}\" y=\"{}\"><tspan fill=\"#2060c0\">welded points</tspan> and "
      "<tspan fill=\"#c03020\">boundary edges</tspan>, each to its own scale</text>\n",
      kLeft + 150, kCurveTop - 5);
  histogram(fp, r, a);
  if (r.suggested) {
    // The label sits at 552, below the tick labels at 535 and still within the height of 560.
    put(fp,
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#20a040\" "
        "stroke-dasharray=\"6 4\" stroke-width=\"2\"/>\n"
        "<text x=\"{0:.1f}\" y=\"{3}\" fill=\"#20a040\" text-anchor=\"middle\">"
        "suggested {4}</text>\n",
        a.x(static_cast<double>(*r.suggested)), kCurveTop, kBarsBottom, kBarsBottom + 32,
        xml_text(distance_text(*r.suggested)));
  }
  put(fp, "</svg>\n");
}
