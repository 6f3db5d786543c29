/*
 * Prints a finished mesh report to an open stream, either as readable text or as a map with one
 * line per input point. The text is built block by block: each writer takes the same read-only
 * report, formats its rows through shared helpers and shares no state with the others, so only the
 * order of the calls fixes the layout. Optional parts of the report are tested before they are
 * read, and their rows are left out or replaced by words when absent. The map skips the formatter
 * and fills plain character buffers in parallel, which are then written in sequence.
 */
#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "meshmend/threads.h"
#include "put.h"
#include "report.h"

namespace {

// Pads the label to 34 columns so that values line up; a longer label is not cut but pushes its
// value right. An empty label gives a continuation row under the one before.
void line(std::FILE* fp, const std::string& label, const std::string& value) {
  put(fp, "  {:<34}{}\n", label, value);
}

void write_object(std::FILE* fp, const std::string& file, const mesh_report& r) {
  put(fp, "{}\nObject\n", file);
  line(fp, "name", r.name);
  line(fp, "points", std::to_string(r.points));
  line(fp, "polygons", std::to_string(r.polygons));
  line(fp, "corners", std::to_string(r.corners));
  // Without polygons there is no least, mean or most to show, so words take their place.
  line(fp, "corners per polygon",
       r.polygons == 0 ? std::string("none (no polygons)")
                       : fmt::format("{} least, {:.2f} mean, {} most", r.least_corners,
                                     r.mean_corners, r.most_corners));
  line(fp, "distinct polygon codes", std::to_string(r.codes));
  const char* axis[3] = {"x", "y", "z"};
  // Must stay ahead of the loop: without points the low and high corners describe nothing.
  if (r.points == 0) {
    line(fp, "bounding box", "none (no points)");
    return;
  }
  for (int a = 0; a < 3; ++a) {
    // Only the x row carries the label. The two ends are printed in the file's own precision, the
    // extent rounded to 7 significant digits.
    line(fp, a == 0 ? "bounding box" : "",
         fmt::format("{} {} .. {} (extent {:.7g})", axis[a], coord_text(r.low[a], r.precision),
                     coord_text(r.high[a], r.precision), r.high[a] - r.low[a]));
  }
}

void write_faults(std::FILE* fp, const mesh_report& r) {
  put(fp, "What is wrong now\n");
  line(fp, "used points with an exact twin", std::to_string(r.twins));
  line(fp, "unused points", std::to_string(r.unused));
  line(fp, "repeated consecutive corners", std::to_string(r.repeats));
  line(fp, "degenerate polygons", std::to_string(r.degenerate));
  line(fp, "boundary edges (cracks)", std::to_string(r.edges.boundary));
  line(fp, "edges over two polygons", std::to_string(r.edges.over_two));
  line(fp, "boundary loops (holes)", std::to_string(r.edges.loops));
  line(fp, "connected pieces", std::to_string(r.pieces));
}

// What PLG's integer output does at a distance: the count, and the scale
// that keeps the points apart.
std::string integer_warning(const integer_output& out) {
  // The scale is dereferenced only when one was found. The text has no line feed or "warning:" of
  // its own, since the callers add both.
  return out.scale ? fmt::format("integer output merges {} points; scale up with meshmend -s {}",
                                 out.merges, distance_text(*out.scale))
                   : fmt::format(
                         "integer output merges {} points, and no scale up to 1e30 "
                         "keeps them apart",
                         out.merges);
}

// What a row of the curve harms, as letters (see the legend).
std::string harm_letters(const curve_row& row) {
  // Letters come in the fixed order C, E, J: a row that collapses polygons and joins closed parts
  // gives "CJ", a harmless one an empty string.
  std::string harm;
  harm += row.polygons_collapsed > 0 ? "C" : "";
  harm += row.more_over_two ? "E" : "";
  harm += row.joins_closed > 0 ? "J" : "";
  return harm;
}

void write_curve(std::FILE* fp, const mesh_report& r) {
  put(fp, "Weld curve (what meshmend -d DISTANCE reports and leaves)\n");
  // The widths here repeat those of the row format below and must change with them; the three
  // leading blanks stand over the two mark columns and their blank.
  put(fp, "   {:>13} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>7} {:>9} {:>7}  {}\n", "distance",
      "welded", "repeats", "degen", "unused", "points", "polygons", "boundary", "holes", "over2",
      "pieces", "harm");
  bool harmed = false;
  for (const curve_row& row : r.curve) {
    // The marks depend on exact equality, so a distance that differs from the row's in its last
    // bit gets none.
    const bool suggested = r.suggested && *r.suggested == row.distance;
    const bool given = r.distance_given && r.distance == row.distance;
    const std::string harm = harm_letters(row);
    harmed = harmed || !harm.empty();
    std::string text =
        fmt::format("{}{} {:>13} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>9} {:>7} {:>9} {:>7}  {}",
                    suggested ? '*' : ' ', given ? 'd' : ' ', distance_text(row.distance),
                    row.welded, row.repeats_removed, row.degenerate_removed, row.unused_removed,
                    row.points_left, row.polygons_left, row.edges.boundary, row.edges.loops,
                    row.edges.over_two, row.pieces, harm);
    // A row without harm letters would end in the two blanks before that column.
    text.erase(text.find_last_not_of(' ') + 1);
    put(fp, "{}\n", text);
  }
  // The legend is left out when the table can hold neither marks nor letters.
  if (r.suggested || r.distance_given || harmed) {
    put(fp,
        "  (* the suggestion, d the distance of -d; harm: C collapses polygons other than\n"
        "   slivers, E makes edges over two polygons, J joins closed parts)\n");
  }
  if (r.suggested) {
    put(fp, "Suggested distance: {}\n  ({})\n", distance_text(*r.suggested), r.reason);
  } else {
    put(fp, "Suggested distance: none\n  ({})\n", r.reason);
  }
  if (r.integer_at_suggestion && r.integer_at_suggestion->merges != 0) {
    put(fp, "  warning: at the suggestion, {}\n", integer_warning(*r.integer_at_suggestion));
  }
}

void write_histogram(std::FILE* fp, const mesh_report& r) {
  put(fp, "Nearest distinct neighbour of each used point (cube metric)\n");
  // Starting from at least 1 keeps the division in the bar from being by zero when there are no
  // twins and the bins are empty.
  int32_t most = std::max(r.twin_points, 1);
  for (const histogram_bin& b : r.histogram) {
    most = std::max(most, b.count);
  }
  auto bar = [&](int32_t count) {
    // Rounds up, so that the largest count gets 40 marks and any count above zero at least one:
    // with a most of 1000, 500 gives 20, 1 gives 1 and 0 gives none. The product is taken in 64
    // bits because a count above 53,687,091 times 40 leaves 32.
    const auto width =
        static_cast<std::size_t>((static_cast<int64_t>(count) * 40 + most - 1) / most);
    return std::string(width, '#');
  };
  // The label is 27 wide to match a bin's range below: 12, the four characters of " .. ", and 11.
  put(fp, "  {:>27} {:>9} {}\n", "exact twins (also below)", r.twin_points, bar(r.twin_points));
  for (const histogram_bin& b : r.histogram) {
    put(fp, "  {:>12.4g} .. {:<11.4g} {:>9} {}\n", b.low, b.high, b.count, bar(b.count));
  }
  // These points have no distance, so they get no bar and do not count towards the longest one.
  if (r.lone_points > 0) {
    put(fp, "  {:>27} {:>9}\n", "no other point", r.lone_points);
  }
}

void write_at_distance(std::FILE* fp, const mesh_report& r) {
  const mend_result& m = r.mend;
  put(fp, "At distance {}{}\n", distance_text(r.distance),
      r.distance_given ? "" : (r.suggested ? " (the suggestion)" : " (meshmend's default)"));
  line(fp, "points welded", std::to_string(m.welded));
  line(fp, "repeat corners removed", std::to_string(m.repeats_removed));
  line(fp, "degenerate polygons removed", std::to_string(m.degenerate_removed));
  line(fp, "unused points removed", std::to_string(m.unused_removed));
  line(fp, "points and polygons left",
       fmt::format("{} points, {} polygons", m.points_left, m.polygons_left));
  // "Before" is the same edge and piece count the faults block prints; "after" comes from the
  // report's state at this distance.
  const auto before_after = [&](const std::string& label, int32_t before, int32_t after) {
    line(fp, label, fmt::format("{} before, {} after", before, after));
  };
  before_after("boundary edges", r.edges.boundary, r.at.edges.boundary);
  before_after("edges over two polygons", r.edges.over_two, r.at.edges.over_two);
  before_after("holes", r.edges.loops, r.at.edges.loops);
  before_after("pieces", r.pieces, r.at.pieces);
  line(fp, "polygons folded within it", std::to_string(r.at.folded_within));
  line(fp, "other polygons collapsed", std::to_string(r.at.polygons_collapsed));
  line(fp, "closed parts joined", std::to_string(r.at.joins_closed));
  line(fp, "near misses (within twice)", std::to_string(r.near_misses.count));
  for (const point_pair& p : r.near_misses.lowest) {
    put(fp, "  {:<34}{} and {}, {:.6g} apart\n", "", p.a, p.b, p.distance);
  }
  line(fp, "welded by a second run", std::to_string(r.second_run_welded));
  // Absent when integer output was not examined for this distance; the warning follows only when
  // points do merge.
  if (r.integer_at_distance) {
    line(fp, "points merged by integer output", std::to_string(r.integer_at_distance->merges));
    if (r.integer_at_distance->merges != 0) {
      put(fp, "  warning: {}\n", integer_warning(*r.integer_at_distance));
    }
  }
  line(fp, "meshmend would change the file", r.changes() ? "yes" : "no");
}

}  // namespace

// The shortest decimal that reads back as the same float, so a printed distance can be passed to
// -d unchanged.
std::string distance_text(float d) { return fmt::format("{}", d); }

// A float held in a double would print its widening digits: 0.1 would come out as
// 0.10000000149011612. Narrowing it first gives 0.1.
std::string coord_text(double v, coord_type precision) {
  return precision == coord_type::f32 ? distance_text(static_cast<float>(v)) : fmt::format("{}", v);
}

void write_text(std::FILE* fp, const std::string& file, const mesh_report& r) {
  write_object(fp, file, r);
  write_faults(fp, r);
  write_curve(fp, r);
  write_histogram(fp, r);
  write_at_distance(fp, r);
}

// The lines are made with to_chars into a block handed over whole, so that a
// map of millions of points takes a small part of the mend's time.
void write_map(std::FILE* fp, const mesh_report& r) {
  // The lines are formatted in parts side by side, each into a buffer of its
  // own, and written in order: the bytes are those of one pass.
  const auto& out = r.mend.output_number;
  // At most 10 digits, a blank, 11 characters with a sign and a line feed make 23, which fits as
  // long as both numbers stay within 32 bits.
  constexpr std::size_t kLongestLine = 24;  // two 32-bit numbers, a blank, a line feed
  const std::size_t parts = parts_for(out.size());
  // Each part's buffer is left unset but for the text formatted into it.
  std::vector<std::unique_ptr<char[]>> text(parts);
  std::vector<std::size_t> length(parts, 0);
  run_in_parts(parts, [&](std::size_t part) {
    // A part ends where the next begins, so the ranges leave no gap and no overlap.
    const std::size_t first = part_begin(out.size(), part, parts);
    const std::size_t last = part_begin(out.size(), part + 1, parts);
    text[part] = std::make_unique_for_overwrite<char[]>((last - first) * kLongestLine);
    char* const begin = text[part].get();
    char* p = begin;
    for (std::size_t i = first; i < last; ++i) {
      p = std::to_chars(p, p + kLongestLine, i).ptr;
      *p++ = ' ';
      // A point that is gone gets "-" for its number: "7 -".
      if (out[i] != kPointGone) {
        p = std::to_chars(p, p + kLongestLine, out[i]).ptr;
      } else {
        *p++ = '-';
      }
      *p++ = '\n';
    }
    length[part] = static_cast<std::size_t>(p - begin);
  });
  // Runs after the parallel step, as it needs each part's length; going by part number keeps the
  // lines in point order whichever part finished first.
  for (std::size_t part = 0; part < parts; ++part) {
    std::fwrite(text[part].get(), 1, length[part], fp);
  }
}
