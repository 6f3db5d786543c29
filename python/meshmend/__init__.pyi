# Type hints of the package meshmend (see its docstrings).
import os
from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, os.PathLike[str]]
# An (m, k) integer array, (corners, offsets) of 1-D integer arrays, or a
# sequence of sequences of point numbers.
Polygons = Union[npt.NDArray[np.integer[Any]],
                 Tuple[npt.NDArray[np.integer[Any]], npt.NDArray[np.integer[Any]]],
                 Sequence[Sequence[int]]]
# (n, 3) of float32 or float64 (other array-likes are taken as float64).
Points = Union[npt.NDArray[np.float32], npt.NDArray[np.float64], Sequence[Sequence[float]]]

DEFAULT_DISTANCE: float

class FormatError(OSError, ValueError): ...

class Mesh:
    points: Union[npt.NDArray[np.float32], npt.NDArray[np.float64]]
    polygons: Union[npt.NDArray[np.int32], Tuple[npt.NDArray[np.int32], npt.NDArray[np.int32]]]
    corners: npt.NDArray[np.int32]
    offsets: npt.NDArray[np.int32]
    name: str
    dropped: List[str]

class MendResult:
    points: Union[npt.NDArray[np.float32], npt.NDArray[np.float64]]
    polygons: Polygons
    corners: npt.NDArray[np.int32]
    offsets: npt.NDArray[np.int32]
    point_map: npt.NDArray[np.int32]
    polygon_map: npt.NDArray[np.int32]
    welded: int
    repeats_removed: int
    degenerate_removed: int
    unused_removed: int

def mend(points: Points, polygons: Polygons, distance: float = ..., *,
         scale: float = 1.0) -> MendResult: ...
def read(path: _Path) -> Mesh: ...
def write(path: _Path, points: Points, polygons: Polygons, *, scale: float = 1.0,
          name: str = "", ascii: bool = False) -> None: ...
def info(points: Points, polygons: Polygons,
         distance: Optional[float] = None) -> dict[str, Any]: ...
