"""Bad input raises, never crashes: ValueError for shapes, dtypes, non-finite
coordinates, negative counts and bad scales; IndexError for point numbers out
of range; in every call that takes a mesh."""

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

import meshmend

GOOD_POINTS = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]], dtype=np.float64)
GOOD_POLYGONS = np.array([[0, 1, 2], [1, 3, 2]], dtype=np.int32)


def nan_at(k, c, value):
    points = GOOD_POINTS.copy()
    points[k, c] = value
    return points


# (what is wrong, points, polygons, the error)
BAD = [
    ("points of two columns", GOOD_POINTS[:, :2], GOOD_POLYGONS, ValueError),
    ("points of one dimension", GOOD_POINTS.reshape(-1), GOOD_POLYGONS, ValueError),
    ("points of three dimensions", GOOD_POINTS.reshape(1, 4, 3), GOOD_POLYGONS, ValueError),
    ("integer points", GOOD_POINTS.astype(np.int64), GOOD_POLYGONS, ValueError),
    ("float16 points", GOOD_POINTS.astype(np.float16), GOOD_POLYGONS, ValueError),
    ("complex points", GOOD_POINTS.astype(np.complex128), GOOD_POLYGONS, ValueError),
    ("ragged point list", [[0, 0, 0], [1, 0]], GOOD_POLYGONS, ValueError),
    ("a NaN coordinate", nan_at(2, 1, np.nan), GOOD_POLYGONS, ValueError),
    ("an infinite coordinate", nan_at(3, 2, -np.inf), GOOD_POLYGONS, ValueError),
    ("a NaN in an unused point", np.vstack([GOOD_POINTS, [np.nan, 0, 0]]), GOOD_POLYGONS,
     ValueError),
    ("float polygons", GOOD_POINTS, GOOD_POLYGONS.astype(np.float64), ValueError),
    ("boolean polygons", GOOD_POINTS, GOOD_POLYGONS.astype(bool), ValueError),
    ("a flat array without offsets", GOOD_POINTS, GOOD_POLYGONS.reshape(-1), ValueError),
    ("polygons of three dimensions", GOOD_POINTS, GOOD_POLYGONS.reshape(1, 2, 3), ValueError),
    ("a float in a list", GOOD_POINTS, [[0, 1, 2.5]], ValueError),
    ("a list of numbers", GOOD_POINTS, [0, 1, 2], ValueError),
    ("not a sequence", GOOD_POINTS, 3, ValueError),
    ("falling offsets", GOOD_POINTS, (np.array([0, 1, 2, 3]), np.array([0, 3, 1, 4])),
     ValueError),
    ("offsets not from 0", GOOD_POINTS, (np.array([0, 1, 2, 3]), np.array([1, 4])), ValueError),
    ("offsets short of the corners", GOOD_POINTS, (np.array([0, 1, 2, 3]), np.array([0, 3])),
     ValueError),
    ("offsets past the corners", GOOD_POINTS, (np.array([0, 1, 2]), np.array([0, 4])),
     ValueError),
    ("no offsets at all", GOOD_POINTS, (np.array([0, 1, 2]), np.array([], np.int32)), ValueError),
    ("offsets past int32", GOOD_POINTS, (np.array([0, 1, 2]), np.array([0, 2**40])), ValueError),
    ("a corner past the points", GOOD_POINTS, np.array([[0, 1, 4]], np.int32), IndexError),
    ("a negative corner", GOOD_POINTS, np.array([[0, -1, 2]], np.int32), IndexError),
    ("an int64 corner past int32", GOOD_POINTS, np.array([[0, 1, 2**33]]), IndexError),
    ("a uint8 corner past the points", GOOD_POINTS, np.array([[0, 1, 200]], np.uint8),
     IndexError),
    ("a flat corner past the points", GOOD_POINTS, (np.array([0, 1, 9]), np.array([0, 3])),
     IndexError),
    ("a list corner past the points", GOOD_POINTS, [[0, 1, 2], [3, 4, 0]], IndexError),
    ("a negative list corner", GOOD_POINTS, [[0, 1, -2]], IndexError),
    ("a corner with no points at all", np.zeros((0, 3)), [[0, 0, 0]], IndexError),
]

CALLS = {
    "mend": lambda p, q: meshmend.mend(p, q, 0.1),
    "info": lambda p, q: meshmend.info(p, q),
    "write": lambda p, q: meshmend.write("/nonexistent-folder/never.ply", p, q),
}


@pytest.mark.parametrize("call", CALLS, ids=list(CALLS))
@pytest.mark.parametrize("points,polygons,error", [b[1:] for b in BAD], ids=[b[0] for b in BAD])
def test_bad_meshes_raise(call, points, polygons, error):
    with pytest.raises(error):
        CALLS[call](points, polygons)


@pytest.mark.parametrize("scale", [0.0, -1.0, np.inf, np.nan, 1e-50, 1e39])
def test_bad_scales_raise(tmp_path, scale):
    with pytest.raises(ValueError, match="scale"):
        meshmend.mend(GOOD_POINTS, GOOD_POLYGONS, scale=scale)
    with pytest.raises(ValueError, match="scale"):
        meshmend.write(tmp_path / "m.obj", GOOD_POINTS, GOOD_POLYGONS, scale=scale)
    assert not (tmp_path / "m.obj").exists()


@pytest.mark.parametrize("distance", [np.nan, -0.5, np.inf, 1e39])
def test_bad_info_distances_raise(distance):
    """plginfo's -d: a number of 0 or more that a float holds."""
    with pytest.raises(ValueError, match="distance"):
        meshmend.info(GOOD_POINTS, GOOD_POLYGONS, distance)


def test_a_nan_distance_raises_and_an_infinite_one_welds_everything():
    with pytest.raises(ValueError, match="distance"):
        meshmend.mend(GOOD_POINTS, GOOD_POLYGONS, np.nan)
    # -d 1e40 overflows to infinity on the command line, and so here.
    assert meshmend.mend(GOOD_POINTS, GOOD_POLYGONS, 1e40).degenerate_removed == 2


def test_the_messages_say_what_and_where():
    with pytest.raises(IndexError, match="corner 5 names point 7, out of range for 4 points"):
        meshmend.mend(GOOD_POINTS, (np.array([0, 1, 2, 1, 3, 7]), np.array([0, 3, 6])))
    with pytest.raises(ValueError, match="point 2 has a coordinate that is NaN"):
        meshmend.mend(nan_at(2, 0, np.nan), GOOD_POLYGONS)
    with pytest.raises(ValueError, match="polygon 1 has a negative corner count"):
        meshmend.mend(GOOD_POINTS, (np.array([0, 1, 2]), np.array([0, 3, 2, 3])))


def test_large_meshes_name_their_first_fault():
    """A mesh large enough to be checked in parts names the first bad value in
    the arrays' order, whichever part finds a fault first."""
    n = 400_000
    points = np.arange(3 * n, dtype=np.float32).reshape(n, 3)
    triangles = np.arange(n, dtype=np.int32).reshape(-1, 4)[:, :3].copy()
    bad = points.copy()
    bad[n - 5, 2] = np.inf
    bad[n // 3, 1] = np.nan
    with pytest.raises(ValueError, match=f"point {n // 3} has a coordinate that is NaN"):
        meshmend.mend(bad, triangles)
    wild = triangles.copy()
    wild[-2, 0] = n + 7
    wild[len(wild) // 4, 2] = -1
    first = 3 * (len(wild) // 4) + 2
    with pytest.raises(IndexError, match=f"corner {first} names point -1, out of range"):
        meshmend.mend(points, wild)
    assert len(meshmend.mend(points, triangles).points) == 3 * (n // 4)


@settings(max_examples=200, deadline=None, derandomize=True, database=None)
@given(n=st.integers(0, 6),
       rows=st.lists(st.lists(st.integers(-3, 9), max_size=5), max_size=6),
       form=st.sampled_from(["rows", "flat", "lists"]),
       dtype=st.sampled_from([np.int8, np.int32, np.int64, np.uint16]))
def test_any_point_numbers_mend_or_raise_index_error(n, rows, form, dtype):
    """Point numbers out of range in any form and type raise IndexError, and
    only they do (an unsigned type cannot hold the negative ones)."""
    if dtype == np.uint16:
        rows = [[abs(c) for c in row] for row in rows]
    if form == "rows":
        rows = [row[:2] + [0] * (2 - len(row[:2])) for row in rows]
        polygons = np.array(rows, dtype=dtype).reshape(-1, 2)
    elif form == "flat":
        counts = [len(row) for row in rows]
        polygons = (np.array(sum(rows, []), dtype=dtype),
                    np.concatenate([[0], np.cumsum(counts)]).astype(dtype))
    else:
        polygons = rows
    bad = any(c < 0 or c >= n for row in rows for c in row)
    points = np.arange(3 * n, dtype=np.float64).reshape(-1, 3)
    if bad:
        with pytest.raises(IndexError):
            meshmend.mend(points, polygons)
    else:
        r = meshmend.mend(points, polygons)
        assert len(r.point_map) == n
