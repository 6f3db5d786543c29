"""meshmend on numpy arrays: the tool's exact weld and removals, in process.

``mend`` welds points within a cube of ``distance`` onto the lower-numbered one
and removes repeated corners, degenerate polygons and unused points, exactly as
the ``meshmend`` command line does on a file holding the same numbers; ``read``
and ``write`` take every format the tool reads and writes; ``info`` is
plginfo's analysis as its JSON document.

Points are an (n, 3) array of float32 or float64: float32 points are welded as
the tool welds a file of floats (STL, float PLY), float64 points as a file of
doubles (OBJ, OFF, double PLY), and the results keep the type. Polygons are
given in one of three forms, and ``mend`` answers in the same one:

* an (m, k) integer array (k corners each);
* a tuple ``(corners, offsets)`` of two 1-D integer arrays: polygon p has the
  corners ``corners[offsets[p]:offsets[p + 1]]``, ``offsets[0] == 0`` and
  ``offsets[-1] == len(corners)``;
* any other sequence of sequences of point numbers (a list of lists).

Point numbers count from 0. A C-contiguous float32 or float64 point array and
int32 index arrays are read in place, never copied; other integer types are
converted. The GIL is released while the mesh is mended or analysed, and large
meshes are shared out between threads as the tool shares them.
"""

from __future__ import annotations

import json
import os
import warnings
from typing import Any, List, Optional, Tuple, Union

import numpy as np

from . import _meshmend

__all__ = ["mend", "read", "write", "info", "MendResult", "Mesh", "FormatError",
           "DEFAULT_DISTANCE"]

#: The distance the command line welds at without ``-d``: the float nearest 1.0e-7.
DEFAULT_DISTANCE: float = _meshmend.default_distance

_INT32_MAX = 2**31 - 1


class FormatError(OSError, ValueError):
    """A file that cannot be read as its format: the reader's message, then
    "Error Reading input file NAME", as the tool prints them; the name is in
    ``filename`` too."""

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""


class Mesh:
    """A mesh as ``read`` gives it.

    ``points`` is (n, 3) float32 for PLG, STL and float PLY, float64 for OBJ,
    OFF and double PLY; ``polygons`` is an (m, k) int32 array when every polygon
    has k corners, else ``(corners, offsets)``; ``corners`` and ``offsets`` are
    always the flat form. ``name`` is the object's name ("" when none) and
    ``dropped`` names what the reader read and does not keep ("normals").
    """

    __slots__ = ("points", "polygons", "corners", "offsets", "name", "dropped")

    def __init__(self, points: np.ndarray, polygons: Any, corners: np.ndarray,
                 offsets: np.ndarray, name: str, dropped: List[str]) -> None:
        self.points = points
        self.polygons = polygons
        self.corners = corners
        self.offsets = offsets
        self.name = name
        self.dropped = dropped

    def __repr__(self) -> str:
        return (f"Mesh({len(self.points)} points, {len(self.offsets) - 1} polygons, "
                f"name={self.name!r})")


class MendResult:
    """What ``mend`` gives back.

    ``points``: the points left, in input order, of the input's type (times the
    scale); ``polygons``: the polygons left, in the form given (see ``mend``);
    ``corners``, ``offsets``: the same polygons in the flat form (int32);
    ``point_map``: per input point its number among the points left (a welded
    point has its survivor's number), or -1 for a point removed (int32);
    ``polygon_map``: per input polygon its number among the polygons left, or
    -1 (int32); ``welded``, ``repeats_removed``, ``degenerate_removed``,
    ``unused_removed``: the report's counts, as the command line prints them.
    """

    __slots__ = ("points", "polygons", "corners", "offsets", "point_map", "polygon_map",
                 "welded", "repeats_removed", "degenerate_removed", "unused_removed")

    def __init__(self, **fields: Any) -> None:
        for key, value in fields.items():
            setattr(self, key, value)

    def __repr__(self) -> str:
        return (f"MendResult({len(self.points)} points, {len(self.offsets) - 1} polygons, "
                f"welded={self.welded}, repeats_removed={self.repeats_removed}, "
                f"degenerate_removed={self.degenerate_removed}, "
                f"unused_removed={self.unused_removed})")


def _points(points: Any) -> np.ndarray:
    """POINTS as a C-contiguous (n, 3) array of float32 or float64 (no copy
    when it is one already)."""
    if not isinstance(points, np.ndarray):
        try:
            points = np.asarray(points, dtype=np.float64)
        except (TypeError, ValueError) as e:
            raise ValueError(f"points must be an (n, 3) array of numbers: {e}") from None
    if points.dtype not in (np.float32, np.float64):
        raise ValueError(f"points must be float32 or float64, not {points.dtype}")
    if points.ndim != 2 or points.shape[1] != 3:
        raise ValueError(f"points must have the shape (n, 3), not {points.shape}")
    if len(points) > _INT32_MAX:
        raise ValueError("more than 2**31 - 1 points")
    return np.ascontiguousarray(points)


def _int32(values: np.ndarray, what: str, points: Optional[int]) -> np.ndarray:
    """VALUES, a 1-D integer array, as C-contiguous int32 (no copy when it is
    one already). With POINTS, values are point numbers and must lie in
    [0, POINTS) (IndexError); without, they must fit int32 (ValueError)."""
    if values.dtype.kind not in "iu":
        raise ValueError(f"{what} must be integers, not {values.dtype}")
    if values.dtype != np.int32 and values.size:
        low, high = int(values.min()), int(values.max())
        if points is not None and (low < 0 or high >= points):
            c = int(np.flatnonzero((values < 0) | (values >= points))[0])
            raise IndexError(f"corner {c} names point {values[c]}, out of range for {points} "
                             "points")
        if low < -_INT32_MAX - 1 or high > _INT32_MAX:
            raise ValueError(f"{what} do not fit 32-bit integers")
    return np.ascontiguousarray(values, dtype=np.int32)


# The forms of polygons, as _polygons reports them.
_ROWS, _FLAT, _LISTS = "rows", "flat", "lists"


def _polygons(polygons: Any, points: int) -> Tuple[np.ndarray, np.ndarray, str, Any]:
    """POLYGONS as int32 (corners, offsets), with their form and what the
    answer needs to take it again: the rows' width and dtype, or the flat
    form's two dtypes."""
    if isinstance(polygons, np.ndarray):
        if polygons.ndim != 2:
            raise ValueError("polygons as one array must have the shape (m, k); give a flat "
                             "index array as (corners, offsets)")
        m, k = polygons.shape
        if m * k > _INT32_MAX:
            raise ValueError("more than 2**31 - 1 corners")
        corners = _int32(polygons.reshape(-1), "polygons", points)
        offsets = np.arange(0, m * k + 1, k, dtype=np.int32) if k else np.zeros(m + 1, np.int32)
        return corners, offsets, _ROWS, (k, polygons.dtype)
    if (isinstance(polygons, tuple) and len(polygons) == 2
            and all(isinstance(a, np.ndarray) and a.ndim == 1 for a in polygons)):
        corners, offsets = polygons
        if len(corners) > _INT32_MAX or len(offsets) - 1 > _INT32_MAX:
            raise ValueError("more than 2**31 - 1 corners or polygons")
        if len(offsets) == 0:
            raise ValueError("the offsets must hold at least the 0 that begins them")
        return (_int32(corners, "corners", points), _int32(offsets, "offsets", None), _FLAT,
                (corners.dtype, offsets.dtype))
    try:
        rows = [np.asarray(p) for p in polygons]
    except TypeError:
        raise ValueError("polygons must be an (m, k) array, (corners, offsets) or a sequence "
                         "of sequences of point numbers") from None
    counts = np.fromiter((r.size for r in rows), dtype=np.int64, count=len(rows))
    for p, r in enumerate(rows):
        if r.ndim != 1 or (r.size and r.dtype.kind not in "iu"):
            raise ValueError(f"polygon {p} is not a sequence of point numbers")
    offsets = np.zeros(len(rows) + 1, dtype=np.int64)
    np.cumsum(counts, out=offsets[1:])
    if offsets[-1] > _INT32_MAX or len(rows) > _INT32_MAX:
        raise ValueError("more than 2**31 - 1 corners or polygons")
    flat = np.concatenate(rows).astype(np.int64, copy=False) if rows and offsets[-1] else \
        np.zeros(0, np.int64)
    return _int32(flat, "polygons", points), offsets.astype(np.int32), _LISTS, None


def _uniform(corners: np.ndarray, offsets: np.ndarray) -> Optional[int]:
    """The corner count every polygon has, or None."""
    counts = np.diff(offsets)
    if counts.size == 0:
        return None
    k = int(counts[0])
    return k if bool(np.all(counts == k)) else None


def _answer(corners: np.ndarray, offsets: np.ndarray, form: str, how: Any) -> Any:
    """The polygons CORNERS, OFFSETS in the form they were given in."""
    if form == _ROWS:
        k, dtype = how
        m = len(offsets) - 1
        if m == 0 or _uniform(corners, offsets) == k:
            return corners.reshape(m, k).astype(dtype, copy=False)
        return corners, offsets
    if form == _FLAT:
        corner_type, offset_type = how
        return corners.astype(corner_type, copy=False), offsets.astype(offset_type, copy=False)
    flat = corners.tolist()
    bounds = offsets.tolist()
    return [flat[bounds[p]:bounds[p + 1]] for p in range(len(bounds) - 1)]


def mend(points: Any, polygons: Any, distance: float = DEFAULT_DISTANCE, *,
         scale: float = 1.0) -> MendResult:
    """Mends a mesh as ``meshmend -d DISTANCE -s SCALE`` mends a file holding it.

    Points no more than ``distance`` apart in each of x, y and z are welded onto
    the lower-numbered one (only points some polygon uses take part); then
    repeated consecutive corners, polygons left with fewer than three corners
    and points no polygon uses are removed. ``distance`` is rounded to a 32-bit
    float, as the command line reads ``-d``; the default is the command line's
    (``DEFAULT_DISTANCE``); a negative distance welds nothing. The points left
    are multiplied by ``scale`` (finite and above zero as a 32-bit float) as
    the tool's writers multiply them.

    The polygons come back in the form given: an (m, k) array of the same dtype
    when every polygon left still has k corners (always so for triangles), else
    ``(corners, offsets)`` of int32; a ``(corners, offsets)`` tuple with the
    same dtypes; a list of lists of ints.

    Raises ValueError for a wrong shape or dtype, a NaN or infinite coordinate,
    a negative corner count (falling offsets) or a bad scale; IndexError for a
    point number out of range.

    >>> r = mend([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 0, 0.2]], [[0, 1, 2], [3, 2, 0]], 0.5)
    >>> r.welded, r.point_map.tolist()
    (1, [0, 1, 2, 1])
    """
    pts = _points(points)
    corners, offsets, form, how = _polygons(polygons, len(pts))
    (out_points, out_corners, out_offsets, point_map, polygon_map, welded, repeats,
     degenerates, unused) = _meshmend.mend(pts, corners, offsets, float(distance), float(scale))
    return MendResult(points=out_points,
                      polygons=_answer(out_corners, out_offsets, form, how),
                      corners=out_corners, offsets=out_offsets, point_map=point_map,
                      polygon_map=polygon_map, welded=welded, repeats_removed=repeats,
                      degenerate_removed=degenerates, unused_removed=unused)


def read(path: Union[str, "os.PathLike[str]"]) -> Mesh:
    """Reads a mesh file with the tool's readers, the format chosen by the
    name's extension as the tool chooses it (.stl, .obj, .ply, .off in any case;
    PLG otherwise). The points keep the file's values exactly; point numbers
    count from 0 in file order in every format.

    Raises OSError (FileNotFoundError, PermissionError...) with the tool's
    message when the file cannot be opened or read, FormatError (an OSError)
    with the reader's message when its content is damaged; both carry the
    name in ``filename``.

    >>> mesh = read("examples/part.stl")  # doctest: +SKIP
    """
    name = _path(path)
    points, corners, offsets, object_name, dropped = _meshmend.read(name, FormatError)
    k = _uniform(corners, offsets)
    polygons = corners.reshape(-1, k) if k is not None else (corners, offsets)
    if len(offsets) == 1:
        polygons = np.zeros((0, 3), np.int32)
    return Mesh(points, polygons, corners, offsets, object_name, list(dropped))


def write(path: Union[str, "os.PathLike[str]"], points: Any, polygons: Any, *,
          scale: float = 1.0, name: str = "", ascii: bool = False) -> None:
    """Writes a mesh in the format the name's extension asks for, as the tool
    writes its output: to a hidden temporary beside the target, renamed over
    it once complete, so that a failure leaves an old file as it was. While the
    temporary exists, SIGINT, SIGTERM and SIGHUP remove it and end the process
    by the signal, as they end the tool.

    Coordinates are multiplied by ``scale``; float64 points are written as
    doubles where the format holds them (OBJ, OFF, PLY) and rounded to floats
    in STL (with a warning naming how many points changed) and PLG (which
    holds integers: truncated toward zero). ``name`` names the object (OBJ and
    PLG hold one); ``ascii`` asks PLY for its text encoding.

    Raises ValueError and IndexError as ``mend`` does, OSError with the tool's
    message ("Error N opening file NAME") and the name when the file cannot be
    written.
    """
    file = _path(path)
    pts = _points(points)
    corners, offsets, _, _ = _polygons(polygons, len(pts))
    rounded = _meshmend.write(file, pts, corners, offsets, float(scale), str(name),
                              bool(ascii), FormatError)
    if rounded:
        warnings.warn(f"{rounded} points of {file} have coordinates rounded to 32-bit floats",
                      stacklevel=2)


def info(points: Any, polygons: Any, distance: Optional[float] = None) -> dict:
    """plginfo's analysis of the mesh as its JSON document (``plginfo --json``),
    parsed: the counts, the neighbour histogram, the weld curve, the suggested
    distance and the mend at ``distance`` (default: the suggestion, else the
    command line's default). The distance is rounded to a 32-bit float; it must
    be finite and not negative. The document's "file" is "(arrays)".

    Raises ValueError and IndexError as ``mend`` does.
    """
    pts = _points(points)
    corners, offsets, _, _ = _polygons(polygons, len(pts))
    text = _meshmend.info(pts, corners, offsets, None if distance is None else float(distance),
                          "")
    return json.loads(text)


def _path(path: Any) -> str:
    return os.fsdecode(os.fspath(path))
