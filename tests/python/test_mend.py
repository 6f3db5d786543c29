"""mend() as a Python user holds meshes: the polygons come back in the form
they were given, the types stay, the input arrays are read in place and left
as they were, and calls from several threads at once give what they give one
at a time."""

import threading
import tracemalloc

import numpy as np
import pytest

import meshmend
from conftest import as_lists, bits, random_mesh

POINTS = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0], [1, 0, 1e-3], [5, 5, 5]])
# The second quad names point 4, which welds onto point 1 and repeats it.
QUADS = [[0, 1, 3, 2], [1, 4, 3, 2]]
TRIANGLES = [[0, 1, 2], [4, 3, 2]]


def form_cases():
    tri = np.array(TRIANGLES)
    quads = np.array(QUADS)
    flat = np.array(sum(QUADS, []))
    yield "int32 rows", tri.astype(np.int32), lambda r: r.dtype == np.int32 and r.shape == (2, 3)
    yield "int64 rows", tri, lambda r: r.dtype == np.int64 and r.shape == (2, 3)
    yield "uint16 rows", tri.astype(np.uint16), lambda r: r.dtype == np.uint16
    yield "Fortran rows", np.asfortranarray(tri), lambda r: r.shape == (2, 3)
    yield ("quads left of mixed sizes", quads.astype(np.int32),
           lambda r: isinstance(r, tuple) and r[1].tolist() == [0, 4, 7])
    yield ("flat int64", (flat, np.array([0, 4, 8])),
           lambda r: isinstance(r, tuple) and r[0].dtype == np.int64 and r[1].dtype == np.int64)
    yield ("flat uint32 with int16 offsets",
           (flat.astype(np.uint32), np.array([0, 4, 8], np.int16)),
           lambda r: r[0].dtype == np.uint32 and r[1].dtype == np.int16)
    yield "lists", [list(q) for q in QUADS], lambda r: r == [[0, 1, 3, 2], [1, 3, 2]]
    yield "tuples of arrays", tuple(np.array(q) for q in QUADS) + ([],), lambda r: len(r) == 2
    yield "no rows", np.zeros((0, 3), np.int32), lambda r: r.shape == (0, 3)
    yield "rows without corners", np.zeros((2, 0), np.int32), lambda r: r.shape == (0, 0)
    yield "no list", [], lambda r: r == []


@pytest.mark.parametrize("polygons,check", [c[1:] for c in form_cases()],
                         ids=[c[0] for c in form_cases()])
def test_polygons_come_back_in_their_form(polygons, check):
    r = meshmend.mend(POINTS, polygons, 0.01)
    assert check(r.polygons)
    assert as_lists(r.polygons) == [r.corners[a:b].tolist()
                                    for a, b in zip(r.offsets[:-1], r.offsets[1:])]
    assert r.corners.dtype == np.int32 and r.offsets.dtype == np.int32


def test_the_forms_mend_alike():
    results = [meshmend.mend(POINTS, polygons, 0.01) for polygons in
               (np.array(QUADS), (np.array(sum(QUADS, [])), np.array([0, 4, 8])), QUADS)]
    for r in results:
        assert (r.welded, r.repeats_removed, r.degenerate_removed, r.unused_removed) == (1, 1, 0, 2)
        assert r.point_map.tolist() == [0, 1, 2, 3, 1, -1]
        assert r.polygon_map.tolist() == [0, 1]
        assert bits(r.points) == bits(POINTS[:4])
        assert as_lists(r.polygons) == [[0, 1, 3, 2], [1, 3, 2]]


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_points_keep_their_type_and_the_input_stays(dtype):
    points = POINTS.astype(dtype)
    polygons = np.array(QUADS, np.int32)
    before = points.copy(), polygons.copy()
    r = meshmend.mend(points, polygons, 0.01, scale=3.0)
    assert r.points.dtype == dtype
    assert bits(r.points) == bits((points[:4].astype(np.float64) * 3.0).astype(dtype))
    assert bits(points) == bits(before[0]) and bits(polygons) == bits(before[1])


def test_lists_of_points_are_doubles():
    r = meshmend.mend(POINTS.tolist(), TRIANGLES, 0.01)
    assert r.points.dtype == np.float64 and r.welded == 1


def test_empty_meshes():
    r = meshmend.mend(np.zeros((0, 3)), [])
    assert r.points.shape == (0, 3) and r.polygons == [] and r.point_map.size == 0
    r = meshmend.mend(np.zeros((3, 3), np.float32), np.zeros((0, 3), np.int64))
    assert r.unused_removed == 3 and r.point_map.tolist() == [-1, -1, -1]
    assert meshmend.info(np.zeros((0, 3)), [])["points"] == 0


@pytest.mark.parametrize("dtype", [np.float32, np.float64])
def test_arrays_of_the_library_types_are_not_copied(dtype):
    """numpy reports its allocations to tracemalloc: a copy of the points
    would show at their size. A Fortran array must be copied, which shows the
    measure sees copies."""
    points = np.random.default_rng(1).random((200000, 3)).astype(dtype)
    polygons = np.zeros((1000, 3), np.int32)  # every polygon degenerate: nothing left
    size = points.nbytes

    def peak(p):
        tracemalloc.start()
        try:
            meshmend.mend(p, polygons, 0.0)
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    assert peak(points) < size / 10
    assert peak(np.asfortranarray(points)) >= size


def test_threads_at_once_give_what_one_at_a_time_gives(tmp_path):
    rng = np.random.default_rng(5)
    meshes = [random_mesh(rng, 3000, 2000, dtype) for dtype in (np.float32, np.float64) * 4]
    distances = [0.0, 0.01, 0.35, 1.0] * 2

    def work(k):
        points, polygons = meshes[k]
        r = meshmend.mend(points, polygons, distances[k])
        path = tmp_path / f"m{k}.{'ply' if k % 2 else 'obj'}"
        meshmend.write(path, r.points, r.polygons)
        back = meshmend.read(path)
        missing = None
        try:
            meshmend.read(tmp_path / f"missing{k}.off")
        except FileNotFoundError as e:
            missing = str(e)
        info = meshmend.info(points, polygons, distances[k])["at_distance"]
        return (bits(r.points), as_lists(r.polygons), r.point_map.tolist(), r.welded,
                bits(back.points), back.corners.tolist(), missing, info)

    alone = [work(k) for k in range(len(meshes))]
    together = [None] * len(meshes)
    threads = [threading.Thread(target=lambda k=k: together.__setitem__(k, work(k)))
               for k in range(len(meshes))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert together == alone
