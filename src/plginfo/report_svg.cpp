#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "put.h"
#include "report.h"

namespace {

// The page: the curve's panel above the histogram's, on one axis of distance.
constexpr double kWidth = 880, kHeight = 650;
constexpr double kAxisX = 60;                   // the left y axis
constexpr double kBelowZeroX = 76;              // rows at a distance below 0 (a given -d only)
constexpr double kZeroX = 96;                   // the row at distance 0
constexpr double kLogLeft = 132, kRight = 800;  // the log scale of the distances above 0
constexpr double kCurveTop = 78, kCurveBottom = 330;
constexpr double kBarsTop = 430, kBarsBottom = 560;
constexpr std::size_t kLongestName = 64;

const char* const kWeldedColour = "#2060c0";
const char* const kPolygonsColour = "#707070";
const char* const kBoundaryColour = "#c03020";
const char* const kSuggestionColour = "#20a040";
const char* const kGivenColour = "#8030a0";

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

// A long name with its middle left out, so that both ends show.
std::string shortened(const std::string& name) {
  if (name.size() <= kLongestName) {
    return name;
  }
  const std::size_t keep = (kLongestName - 3) / 2;
  return name.substr(0, keep) + "..." + name.substr(name.size() - keep);
}

// The distance axis: 0 (and below) at fixed places at the left, the distances
// above 0 on a log scale from LO to HI, infinity at the right end.
struct log_axis {
  double lo = 1, hi = 10;
  bool empty = false;     // no distance above 0 to show: the scale is not drawn
  double right = kRight;  // where HI lies: left of the place of infinity when a row is there
  double x(double d) const {
    if (d < 0) {
      return kBelowZeroX;
    }
    if (d == 0) {
      return kZeroX;
    }
    if (std::isinf(d)) {
      return kRight;
    }
    const double t = (std::log10(d) - std::log10(lo)) / (std::log10(hi) - std::log10(lo));
    return kLogLeft + std::clamp(t, 0.0, 1.0) * (right - kLogLeft);
  }
};

// The finite distances above 0 of the curve and the histogram.
log_axis axis_for(const mesh_report& r) {
  log_axis a{std::numeric_limits<double>::infinity(), 0};
  const auto take = [&a](double d) {
    if (d > 0 && std::isfinite(d)) {
      a.lo = std::min(a.lo, d);
      a.hi = std::max(a.hi, d);
    }
  };
  for (const curve_row& row : r.curve) {
    take(static_cast<double>(row.distance));
  }
  for (const histogram_bin& b : r.histogram) {
    take(b.low);
    take(b.high);
  }
  if (!std::isfinite(a.lo)) {
    a = {1, 10, true};
  }
  if (a.hi <= a.lo * 1.0001) {
    a = {a.lo / std::sqrt(10.0), a.lo * std::sqrt(10.0)};
  }
  for (const curve_row& row : r.curve) {
    a.right = std::isinf(row.distance) ? kRight - 50 : a.right;
  }
  return a;
}

// A count axis from 0 to a round top at or above MOST, with its ticks.
struct count_axis {
  int64_t top = 1;
  int64_t step = 1;
  double top_y = 0, bottom_y = 0;
  double y(double v) const { return bottom_y - (bottom_y - top_y) * v / static_cast<double>(top); }
};

count_axis count_axis_for(int64_t most, double top_y, double bottom_y) {
  count_axis c;
  c.top_y = top_y;
  c.bottom_y = bottom_y;
  most = std::max<int64_t>(most, 1);
  // Steps of 1, 2 or 5 times a power of ten, about five of them.
  int64_t unit = 1;
  while (unit * 10 <= most / 5 + 1 && unit < (int64_t{1} << 56)) {
    unit *= 10;
  }
  for (const int64_t m : {1, 2, 5, 10}) {
    c.step = unit * m;
    if (most / c.step < 6) {
      break;
    }
  }
  c.top = (most + c.step - 1) / c.step * c.step;
  return c;
}

// Ticks and their numbers along a count axis at X, on the left (ANCHOR "end")
// or on the right ("start") of the axis line.
void count_ticks(std::FILE* fp, const count_axis& c, double x, const char* anchor,
                 const char* colour, bool grid) {
  const double out = std::string(anchor) == "end" ? -5 : 5;
  put(fp, "<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"{3}\"/>\n", x, c.top_y,
      c.bottom_y, colour);
  for (int64_t v = 0; v <= c.top; v += c.step) {
    const double y = c.y(static_cast<double>(v));
    if (grid) {
      put(fp, "<line x1=\"{}\" y1=\"{:.1f}\" x2=\"{}\" y2=\"{:.1f}\" stroke=\"#eee\"/>\n", kAxisX,
          y, kRight, y);
    }
    put(fp,
        "<line x1=\"{0}\" y1=\"{1:.1f}\" x2=\"{2}\" y2=\"{1:.1f}\" stroke=\"{3}\"/>\n"
        "<text x=\"{4}\" y=\"{5:.1f}\" text-anchor=\"{6}\" fill=\"{3}\">{7}</text>\n",
        x, y, x + out, colour, x + 1.6 * out, y + 4, anchor, v);
  }
}

// The distance axis along BOTTOM: "0" (and "< 0") at the left, the powers of
// ten between, the ends when fewer than two powers fall inside, "inf" when a
// row lies there.
void distance_ticks(std::FILE* fp, const log_axis& a, double top, double bottom, bool below_zero,
                    bool infinite) {
  put(fp, "<line x1=\"{0}\" y1=\"{1}\" x2=\"{2}\" y2=\"{1}\" stroke=\"black\"/>\n", kAxisX, bottom,
      kRight);
  const auto tick = [&](double x, const std::string& label) {
    put(fp,
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"#ddd\"/>\n"
        "<line x1=\"{0:.1f}\" y1=\"{2}\" x2=\"{0:.1f}\" y2=\"{3}\" stroke=\"black\"/>\n"
        "<text x=\"{0:.1f}\" y=\"{4}\" text-anchor=\"middle\">{5}</text>\n",
        x, top, bottom, bottom + 5, bottom + 18, xml_text(label));
  };
  tick(kZeroX, "0");
  if (below_zero) {
    tick(kBelowZeroX, "< 0");
  }
  // The break between 0 and the log scale.
  put(fp, "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\" fill=\"#888\">//</text>\n",
      (kZeroX + kLogLeft) / 2, bottom + 4);
  if (infinite) {
    tick(kRight, "inf");
  }
  if (a.empty) {
    return;
  }
  int inside = 0;
  for (int e = static_cast<int>(std::floor(std::log10(a.lo)));
       e <= static_cast<int>(std::ceil(std::log10(a.hi))); ++e) {
    const double d = std::pow(10.0, e);
    if (d >= a.lo * 0.999 && d <= a.hi * 1.001) {
      tick(a.x(d), fmt::format("1e{}", e));
      ++inside;
    }
  }
  if (inside < 2) {
    tick(kLogLeft, fmt::format("{:.3g}", a.lo));
    tick(a.right, fmt::format("{:.3g}", a.hi));
  }
}

// One series of the curve on the count axis C, with a dot at every row, so
// that a curve of one row shows too.
void series(std::FILE* fp, const mesh_report& r, const log_axis& a, const count_axis& c,
            const char* colour, const char* dash, int32_t (*value)(const curve_row&)) {
  std::string points;
  for (const curve_row& row : r.curve) {
    const double x = a.x(static_cast<double>(row.distance));
    const double y = c.y(value(row));
    points += fmt::format("{:.1f},{:.1f} ", x, y);
    put(fp, "<circle cx=\"{:.1f}\" cy=\"{:.1f}\" r=\"2.5\" fill=\"{}\"/>\n", x, y, colour);
  }
  if (r.curve.size() > 1) {
    put(fp,
        "<polyline points=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2\" "
        "stroke-dasharray=\"{}\"/>\n",
        points, colour, dash);
  }
}

// A dashed line across both panels at distance D, labelled at the top of
// the curve's panel on row LINE.
void mark(std::FILE* fp, const log_axis& a, float d, const char* colour, const std::string& label,
          int line) {
  const double x = a.x(static_cast<double>(d));
  const bool right_side = x > (kLogLeft + kRight) / 2;
  for (const auto& [top, bottom] : {std::pair{kCurveTop, kCurveBottom}, {kBarsTop, kBarsBottom}}) {
    put(fp,
        "<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" stroke=\"{3}\" "
        "stroke-dasharray=\"6 4\" stroke-width=\"2\"/>\n",
        x, top, bottom, colour);
  }
  put(fp, "<text x=\"{:.1f}\" y=\"{}\" fill=\"{}\" text-anchor=\"{}\">{}</text>\n",
      right_side ? x - 5 : x + 5, kCurveTop + 14 + 15 * line, colour, right_side ? "end" : "start",
      xml_text(label));
}

void curve_panel(std::FILE* fp, const mesh_report& r, const log_axis& a) {
  int32_t most_left = 0, most_boundary = 0;
  for (const curve_row& row : r.curve) {
    most_left = std::max({most_left, row.welded, row.polygons_left});
    most_boundary = std::max(most_boundary, row.edges.boundary);
  }
  const count_axis left = count_axis_for(most_left, kCurveTop, kCurveBottom);
  const count_axis right = count_axis_for(most_boundary, kCurveTop, kCurveBottom);
  count_ticks(fp, left, kAxisX, "end", "black", true);
  count_ticks(fp, right, kRight, "start", kBoundaryColour, false);
  put(fp,
      "<text x=\"{0}\" y=\"{1}\" text-anchor=\"start\"><tspan fill=\"{2}\">welded "
      "points</tspan>, <tspan fill=\"{3}\">polygons left</tspan></text>\n"
      "<text x=\"{4}\" y=\"{1}\" text-anchor=\"end\" fill=\"{5}\">boundary edges</text>\n",
      kAxisX - 40, kCurveTop - 12, kWeldedColour, kPolygonsColour, kRight + 40, kBoundaryColour);
  series(fp, r, a, left, kPolygonsColour, "4 3",
         [](const curve_row& row) { return row.polygons_left; });
  series(fp, r, a, left, kWeldedColour, "none", [](const curve_row& row) { return row.welded; });
  series(fp, r, a, right, kBoundaryColour, "none",
         [](const curve_row& row) { return row.edges.boundary; });
}

void histogram_panel(std::FILE* fp, const mesh_report& r, const log_axis& a) {
  int32_t most = r.twin_points;
  for (const histogram_bin& b : r.histogram) {
    most = std::max(most, b.count);
  }
  const count_axis c = count_axis_for(most, kBarsTop, kBarsBottom);
  count_ticks(fp, c, kAxisX, "end", "black", false);
  auto bar = [&](double x0, double x1, int32_t count) {
    const double h = kBarsBottom - c.y(count);
    put(fp,
        "<rect x=\"{:.1f}\" y=\"{:.1f}\" width=\"{:.1f}\" height=\"{:.1f}\" "
        "fill=\"#888\"/>\n",
        x0, kBarsBottom - h, std::max(1.0, x1 - x0 - 1), h);
  };
  bar(kZeroX - 8, kZeroX + 8, r.twin_points);
  for (const histogram_bin& b : r.histogram) {
    bar(a.x(b.low), a.x(b.high), b.count);
  }
  put(fp,
      "<text x=\"{}\" y=\"{}\">used points by the distance to their nearest used "
      "neighbour (exact twins at 0)</text>\n",
      kAxisX - 40, kBarsTop - 12);
}

}  // namespace

void write_svg(std::FILE* fp, const std::string& file, const mesh_report& r) {
  const log_axis a = axis_for(r);
  bool below_zero = false, infinite = false;
  for (const curve_row& row : r.curve) {
    below_zero = below_zero || row.distance < 0;
    infinite = infinite || std::isinf(row.distance);
  }
  put(fp,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
      "<text x=\"{2}\" y=\"24\" font-size=\"15\">{3}: what meshmend -d DISTANCE "
      "leaves</text>\n",
      kWidth, kHeight, kAxisX - 40, xml_text(shortened(file)));
  curve_panel(fp, r, a);
  distance_ticks(fp, a, kCurveTop, kCurveBottom, below_zero, infinite);
  histogram_panel(fp, r, a);
  distance_ticks(fp, a, kBarsTop, kBarsBottom, below_zero, infinite);
  put(fp,
      "<text x=\"{}\" y=\"{}\" text-anchor=\"middle\">weld distance, in the mesh's own "
      "units (log scale above 0)</text>\n",
      (kLogLeft + kRight) / 2, kBarsBottom + 38);
  // The suggestion and the given distance, or why there is no suggestion.
  int line = 0;
  if (r.suggested) {
    const bool same = r.distance_given && r.distance == *r.suggested;
    mark(fp, a, *r.suggested, kSuggestionColour,
         (same ? "suggested = -d " : "suggested ") + distance_text(*r.suggested), line++);
  }
  if (r.distance_given && !(r.suggested && *r.suggested == r.distance)) {
    mark(fp, a, r.distance, kGivenColour, "-d " + distance_text(r.distance), line++);
  }
  if (!r.suggested) {
    put(fp, "<text x=\"{}\" y=\"{}\" fill=\"{}\">No suggested distance: {}.</text>\n", kAxisX - 40,
        kHeight - 20, kSuggestionColour, xml_text(r.reason));
  }
  put(fp, "</svg>\n");
}
