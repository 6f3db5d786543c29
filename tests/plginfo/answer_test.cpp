// The answer of --check and --map alone (analyse_at: the mend at the given
// distance only) against the whole analysis at the same distance (its plain
// form): the same mend, map, integer output and answer, on random meshes and
// on the meshes of the examples in metres.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "analysis.h"
#include "meshmend/msg.h"
#include "plginfo/plginfo_support.h"
#include "report.h"

namespace {

void expect_same_answer(const flat_mesh& mesh, float d, output_coords written) {
  const mesh_report whole = analyse(mesh, d, nullptr, written);
  const mesh_report alone = analyse_at(mesh, d, written);
  EXPECT_EQ(alone.distance, whole.distance);
  EXPECT_EQ(alone.mend.welded, whole.mend.welded);
  EXPECT_EQ(alone.mend.repeats_removed, whole.mend.repeats_removed);
  EXPECT_EQ(alone.mend.degenerate_removed, whole.mend.degenerate_removed);
  EXPECT_EQ(alone.mend.unused_removed, whole.mend.unused_removed);
  EXPECT_EQ(alone.mend.output_number, whole.mend.output_number);
  ASSERT_EQ(alone.integer_at_distance.has_value(), whole.integer_at_distance.has_value());
  if (alone.integer_at_distance) {
    EXPECT_EQ(alone.integer_at_distance->merges, whole.integer_at_distance->merges);
    EXPECT_EQ(alone.integer_at_distance->scale, whole.integer_at_distance->scale);
  }
  EXPECT_EQ(alone.changes(), whole.changes());
}

TEST(PlginfoAnswer, TheMendAloneAgreesWithTheWholeAnalysis) {
  msg_close();
  std::mt19937 rng(18);
  int merging = 0;
  for (int round = 0; round < 12; ++round) {
    flat_mesh mesh = random_mesh(rng, 40 + 30 * round, 20 + 10 * round);
    // Every other round in metres, so that integer output merges points.
    if (round % 2 == 1) {
      for (std::vector<float>* axis : {&mesh.x, &mesh.y, &mesh.z}) {
        for (float& v : *axis) {
          v *= 0.01F;
        }
      }
    }
    for (const float d : {-1.0F, 0.0F, 0.005F, 0.02F, 0.5F, 3.0F, 100.0F}) {
      SCOPED_TRACE("round " + std::to_string(round) + ", -d " + std::to_string(d));
      expect_same_answer(mesh, d, output_coords::integers);
      expect_same_answer(mesh, d, output_coords::as_read);
      const mesh_report alone = analyse_at(mesh, d, output_coords::integers);
      merging += alone.integer_at_distance->merges > 0 ? 1 : 0;
    }
  }
  EXPECT_GT(merging, 10) << "the metre rounds merge points in their integer output";
}

// The map of a mesh large enough to be formatted in parts holds the lines one
// pass would write, in order.
TEST(PlginfoAnswer, TheMapInPartsIsTheMapLineByLine) {
  std::mt19937 rng(7);
  mesh_report r;
  std::string expected;
  int32_t next = 0;
  for (std::size_t i = 0; i < 300001; ++i) {
    const bool gone = rng() % 5 == 0;
    const int32_t out = gone ? kPointGone : (rng() % 3 == 0 && next > 0 ? next - 1 : next++);
    r.mend.output_number.push_back(out);
    expected += std::to_string(i) + " " + (gone ? std::string("-") : std::to_string(out)) + "\n";
  }
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* fp = open_memstream(&text, &size);
  ASSERT_NE(fp, nullptr);
  write_map(fp, r);
  ASSERT_EQ(std::fclose(fp), 0);
  const std::string written(text, size);
  std::free(text);
  EXPECT_EQ(written, expected);
}

}  // namespace
