#include <cstddef>
#include <cstdint>
#include <vector>

#include "rw_plg/reader.h"

namespace plg_reader {
namespace {

// Where a piece's lines go in the tables: its first point, polygon and corner.
struct piece_place {
  const parsed_lines* piece = nullptr;
  std::size_t point = 0;
  std::size_t poly = 0;
  std::size_t corner = 0;
};

// Copies the lines of AT.piece into MESH, whose tables are already long
// enough; start[poly] is set already.
void fill(const piece_place& at, flat_mesh& mesh) {
  const std::vector<float>& xyz = at.piece->xyz;
  for (std::size_t k = 0, i = at.point; k < xyz.size(); k += 3, ++i) {
    mesh.x[i] = xyz[k];
    mesh.y[i] = xyz[k + 1];
    mesh.z[i] = xyz[k + 2];
  }
  const int32_t* corner = at.piece->corners.data();
  std::size_t c = at.corner;
  std::size_t q = at.poly;
  for (const uint32_t code : at.piece->codes) {
    mesh.codes[q] = code;
    const int32_t count = *corner++;
    for (int32_t k = 0; k < count; ++k) {
      mesh.corners[c++] = *corner++;
    }
    mesh.start[++q] = static_cast<int32_t>(c);
  }
}

// The places of PIECES behind what MESH holds, and the tables grown to take them.
void make_room(std::vector<piece_place>& pieces, flat_mesh& mesh) {
  std::size_t points = mesh.x.size();
  std::size_t polys = mesh.codes.size();
  std::size_t corners = mesh.corners.size();
  for (piece_place& at : pieces) {
    at.point = points;
    at.poly = polys;
    at.corner = corners;
    points += at.piece->xyz.size() / 3;
    polys += at.piece->codes.size();
    corners += at.piece->corners.size() - at.piece->codes.size();
  }
  for (std::vector<float>* axis : {&mesh.x, &mesh.y, &mesh.z}) {
    axis->resize(points);
  }
  mesh.codes.resize(polys);
  mesh.start.resize(polys + 1);
  mesh.corners.resize(corners);
}

}  // namespace

bool flat_builder::add(const parsed_lines& parsed) {
  std::vector<piece_place> pieces{{&parsed}};
  make_room(pieces, mesh_);
  fill(pieces[0], mesh_);
  return report_stop(parsed.stop, mesh_.points(), mesh_.polygons(), n_, m_);
}

bool flat_builder::add_chunks(const std::vector<parsed_window>& chunks, worker_team& team,
                              bool& last) {
  // The pieces up to the first that ends the reading, and the first of each chunk's.
  std::vector<piece_place> pieces;
  std::vector<std::size_t> first{0};
  const parsed_lines* stop = nullptr;
  for (std::size_t k = 0; k < chunks.size() && stop == nullptr; ++k) {
    for (const parsed_lines& piece : chunks[k]) {
      pieces.push_back({&piece});
      if (piece.last) {
        stop = &piece;
        break;
      }
    }
    first.push_back(pieces.size());
  }
  make_room(pieces, mesh_);
  team.run(first.size() - 1, [&](std::size_t k) {
    for (std::size_t p = first[k]; p < first[k + 1]; ++p) {
      fill(pieces[p], mesh_);
    }
  });
  last = stop != nullptr;
  return stop == nullptr || report_stop(stop->stop, mesh_.points(), mesh_.polygons(), n_, m_);
}

}  // namespace plg_reader
