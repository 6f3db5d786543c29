"""mend() against the real meshmend binary: random meshes written in a format
that keeps their numbers (OBJ and PLY of doubles, PLY of floats), mended by
both, every count of the report and every byte of the mended coordinates
compared; and the maps against plginfo's --map of the same mend."""

import tempfile
from pathlib import Path

import numpy as np
import pytest
from hypothesis import HealthCheck, given, settings, strategies as st

import meshmend
from conftest import (as_lists, bits, random_mesh, read_obj, read_ply, report_counts, run, tool,
                      write_obj, write_ply)

# Distances as the command line reads them (32-bit floats), around the
# meshes' jitter and grid; None is the command line's default.
DISTANCES = [None, -0.5, 0.0, 1e-3, 2.5e-3, 0.01, 0.05, 0.35, 1.0, 1.5, 4.0]
SCALES = [None, 2.5, 0.001]

CASES = settings(max_examples=120, deadline=None, derandomize=True, database=None,
                 suppress_health_check=[HealthCheck.too_slow])


def text_of(value):
    """The shortest decimal text of VALUE's 32-bit float, which the tool reads back as it."""
    return repr(float(np.float32(value)))


def tool_run(points, polygons, distance, scale, form):
    """What the binary reports and writes for the mesh in FORM ("obj" or "ply")."""
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        source = work / f"in.{form}"
        (write_obj if form == "obj" else write_ply)(source, points, polygons)
        args = [tool("meshmend")]
        if distance is not None:
            args += ["-d", text_of(distance)]
        if scale is not None:
            args += ["-s", text_of(scale)]
        status, out = run(args + [source.name, f"out.{form}"], work)
        assert status == 0, out
        mended = (read_obj if form == "obj" else read_ply)(work / f"out.{form}")
        return report_counts(out), mended


def module_run(points, polygons, distance, scale):
    kwargs = {} if scale is None else {"scale": scale}
    if distance is None:
        return meshmend.mend(points, polygons, **kwargs)
    return meshmend.mend(points, polygons, distance, **kwargs)


def check_maps(points, polygons, r):
    """The maps tie the input to the result: each polygon left is its input
    polygon through point_map, runs on one point cut to their first corner."""
    assert r.point_map.dtype == np.int32 and r.point_map.shape == (len(points),)
    assert r.polygon_map.dtype == np.int32 and r.polygon_map.shape == (len(polygons),)
    left = as_lists(r.polygons)
    assert sorted(r.polygon_map[r.polygon_map >= 0].tolist()) == list(range(len(left)))
    for p, q in enumerate(r.polygon_map.tolist()):
        mapped = [int(r.point_map[i]) for i in polygons[p]]
        runs = [c for k, c in enumerate(mapped) if k == 0 or c != mapped[k - 1]]
        if q >= 0:
            assert left[q] == runs
        else:
            assert len(runs) < 3
    used = {c for poly in left for c in poly}
    assert used == set(range(len(r.points)))


@CASES
@given(seed=st.integers(0, 2**32 - 1), n=st.integers(1, 60), m=st.integers(0, 40),
       distance=st.sampled_from(DISTANCES), scale=st.sampled_from(SCALES),
       form=st.sampled_from(["obj", "ply"]))
def test_doubles_as_the_command_line(seed, n, m, distance, scale, form):
    rng = np.random.default_rng(seed)
    points, polygons = random_mesh(rng, n, m, np.float64)
    if form == "obj":  # OBJ has no polygon without corners
        polygons = [p for p in polygons if p]
    counts, (tool_points, tool_polygons) = tool_run(points, polygons, distance, scale, form)
    r = module_run(points, polygons, distance, scale)
    assert {k: getattr(r, k) for k in counts} == counts
    assert r.points.dtype == np.float64
    assert bits(r.points) == bits(tool_points.reshape(-1, 3))
    assert as_lists(r.polygons) == tool_polygons
    if scale is None:
        check_maps(points, polygons, r)


@CASES
@given(seed=st.integers(0, 2**32 - 1), n=st.integers(1, 60), m=st.integers(0, 40),
       distance=st.sampled_from(DISTANCES), scale=st.sampled_from(SCALES))
def test_floats_as_the_command_line(seed, n, m, distance, scale):
    rng = np.random.default_rng(seed)
    points, polygons = random_mesh(rng, n, m, np.float32)
    counts, (tool_points, tool_polygons) = tool_run(points, polygons, distance, scale, "ply")
    r = module_run(points, polygons, distance, scale)
    assert {k: getattr(r, k) for k in counts} == counts
    assert r.points.dtype == np.float32 and tool_points.dtype == np.float32
    assert bits(r.points) == bits(tool_points.reshape(-1, 3))
    assert as_lists(r.polygons) == tool_polygons
    if scale is None:
        check_maps(points, polygons, r)


@settings(max_examples=15, deadline=None, derandomize=True, database=None)
@given(seed=st.integers(0, 2**32 - 1), n=st.integers(1, 50), m=st.integers(0, 30),
       distance=st.sampled_from([0.0, 1e-3, 0.01, 0.35, 1.5]),
       dtype=st.sampled_from([np.float32, np.float64]))
def test_point_map_as_plginfo_map(seed, n, m, distance, dtype):
    """plginfo --map prints, per input point, its number in meshmend's output."""
    rng = np.random.default_rng(seed)
    points, polygons = random_mesh(rng, n, m, dtype)
    r = meshmend.mend(points, polygons, distance)
    with tempfile.TemporaryDirectory() as work:
        write_ply(Path(work) / "in.ply", points, polygons)
        status, out = run([tool("plginfo"), "-q", "-d", text_of(distance), "--map", "map.txt",
                           "in.ply"], work)
        assert status == 0, out
        lines = (Path(work) / "map.txt").read_text().split("\n")[:-1]
    want = [-1 if line.split()[1] == "-" else int(line.split()[1]) for line in lines]
    assert r.point_map.tolist() == want


def test_soup_in_parts_as_the_command_line():
    """A mesh large enough for the weld and the removals to be shared out
    between threads mends as the tool mends it."""
    rng = np.random.default_rng(7)
    places = rng.normal(size=(30000, 3))
    corners = rng.integers(0, len(places), size=(40000, 3))
    points = places[corners].reshape(-1, 3)
    points += rng.choice([0.0, 1e-4], size=points.shape) * rng.random(points.shape)
    triangles = np.arange(len(points)).reshape(-1, 3)
    counts, (tool_points, tool_polygons) = tool_run(points, triangles, 2e-4, None, "ply")
    r = meshmend.mend(points, triangles, 2e-4)
    assert r.welded > 0
    assert {k: getattr(r, k) for k in counts} == counts
    assert bits(r.points) == bits(tool_points)
    assert r.polygons.tolist() == tool_polygons


# Meshes on the edges of the distance: the tool reads -d as a 32-bit float
# (0.01 is then a little under the double 0.01), welds at 1.0e-7 without -d,
# nothing at a negative distance and exact twins at -0.
EDGES = [
    ("0.01 apart at 0.01", [[0, 0, 0], [0.01, 0, 0], [0, 1, 0], [0.01, 1, 0]], 0.01),
    ("0.00999 apart at 0.01", [[0, 0, 0], [0.00999, 0, 0], [0, 1, 0], [0.00999, 1, 0]], 0.01),
    ("1e-7 apart by default", [[0, 0, 0], [1e-7, 0, 0], [0, 1, 0], [1e-7, 1, 0]], None),
    ("1.2e-7 apart by default", [[0, 0, 0], [1.2e-7, 0, 0], [0, 1, 0], [1.2e-7, 1, 0]], None),
    ("twins at a negative distance", [[0, 0, 0], [0, 0, 0], [0, 1, 0], [0, 1, 0]], -1e-30),
    ("twins at -0", [[0, 0, 0], [0, 0, 0], [0, 1, 0], [0, 1, 0]], -0.0),
]


@pytest.mark.parametrize("points,distance", [e[1:] for e in EDGES], ids=[e[0] for e in EDGES])
@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_edges_of_the_distance_as_the_command_line(points, distance, dtype):
    points = np.array(points, dtype=dtype)
    polygons = [[0, 2, 1], [1, 2, 3]]
    counts, (tool_points, tool_polygons) = tool_run(points, polygons, distance, None, "ply")
    r = module_run(points, polygons, distance, None)
    assert {k: getattr(r, k) for k in counts} == counts
    assert bits(r.points) == bits(tool_points)
    assert as_lists(r.polygons) == tool_polygons
