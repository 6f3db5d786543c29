"""Shared helpers of the Python module's tests: the built programs (ctest
passes their paths), random meshes and files written and read without the
module, so that the module is compared with something it did not make."""

import os
import struct
import subprocess
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("MESHMEND_SOURCE_DIR", Path(__file__).resolve().parents[2]))


def tool(name):
    """The path of the built program NAME (meshmend or plginfo), or a skip."""
    meshmend = os.environ.get("MESHMEND_BIN")
    if not meshmend:
        pytest.skip("MESHMEND_BIN is not set (ctest sets it)")
    path = Path(meshmend).resolve()
    if name == "plginfo":
        path = path.parent / "src" / "plginfo" / "plginfo"
    if not path.exists():
        pytest.skip(f"{path} is not built")
    return path


def run(args, cwd):
    """Runs ARGS in CWD; returns (status, standard output)."""
    done = subprocess.run([str(a) for a in args], cwd=cwd, capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout


def report_counts(text):
    """The four counts of the tool's report."""
    counts = {}
    for line in text.splitlines():
        if line.startswith("Welded "):
            counts["welded"] = int(line.split()[1])
        for key, start in (("repeats_removed", "Remove repeat vertex references: "),
                           ("degenerate_removed", "Remove degenerate polygons: "),
                           ("unused_removed", "Remove unused points: ")):
            if line.startswith(start):
                counts[key] = int(line[len(start):].split()[0])
    return counts


def write_obj(path, points, polygons):
    """An OBJ of float64 POINTS, each written as the shortest text that reads back."""
    lines = ["v %r %r %r" % tuple(float(c) for c in p) for p in points]
    lines += ["f " + " ".join(str(i + 1) for i in poly) for poly in polygons]
    Path(path).write_text("\n".join(lines) + "\n")


def read_obj(path):
    """(points float64, polygons as lists) of an OBJ of v and f lines."""
    points, polygons = [], []
    for line in Path(path).read_text().splitlines():
        words = line.split()
        if words and words[0] == "v":
            points.append([float(w) for w in words[1:4]])
        elif words and words[0] == "f":
            polygons.append([int(w.split("/")[0]) - 1 for w in words[1:]])
    return np.array(points, dtype=np.float64).reshape(-1, 3), polygons


def write_ply(path, points, polygons):
    """A binary little-endian PLY of float32 or float64 POINTS."""
    kind = "float" if points.dtype == np.float32 else "double"
    header = ("ply\nformat binary_little_endian 1.0\n"
              f"element vertex {len(points)}\nproperty {kind} x\nproperty {kind} y\n"
              f"property {kind} z\nelement face {len(polygons)}\n"
              "property list int int vertex_indices\nend_header\n")
    body = [np.ascontiguousarray(points).astype(points.dtype.newbyteorder("<")).tobytes()]
    for poly in polygons:
        body.append(struct.pack(f"<i{len(poly)}i", len(poly), *poly))
    Path(path).write_bytes(header.encode() + b"".join(body))


_PLY_TYPES = {"char": "i1", "uchar": "u1", "short": "i2", "ushort": "u2", "int": "i4",
              "uint": "u4", "float": "f4", "double": "f8", "int8": "i1", "uint8": "u1",
              "int16": "i2", "uint16": "u2", "int32": "i4", "uint32": "u4", "float32": "f4",
              "float64": "f8"}


def read_ply(path):
    """(points, polygons as lists) of a binary little-endian PLY holding a
    vertex element of x y z and a face element of one list."""
    data = Path(path).read_bytes()
    end = data.index(b"end_header\n") + len(b"end_header\n")
    elements = []
    for line in data[:end].decode().splitlines():
        words = line.split()
        if words[0] == "format":
            assert words[1] == "binary_little_endian"
        elif words[0] == "element":
            elements.append((words[1], int(words[2]), []))
        elif words[0] == "property":
            elements[-1][2].append(words[1:])
    at = end
    points = polygons = None
    for name, count, props in elements:
        if name == "vertex":
            kinds = {_PLY_TYPES[p[0]] for p in props}
            assert len(props) == 3 and len(kinds) == 1
            dtype = np.dtype("<" + kinds.pop())
            points = np.frombuffer(data, dtype, 3 * count, at).reshape(-1, 3)
            at += 3 * count * dtype.itemsize
        else:
            (_, count_type, index_type, _), = props
            ct, it = np.dtype("<" + _PLY_TYPES[count_type]), np.dtype("<" + _PLY_TYPES[index_type])
            polygons = []
            for _ in range(count):
                k = int(np.frombuffer(data, ct, 1, at)[0])
                at += ct.itemsize
                polygons.append(np.frombuffer(data, it, k, at).tolist())
                at += k * it.itemsize
    return points.astype(points.dtype.newbyteorder("=")), polygons


def as_lists(polygons):
    """Polygons of any of the module's forms as lists of ints."""
    if isinstance(polygons, np.ndarray):
        return polygons.tolist()
    if isinstance(polygons, tuple):
        corners, offsets = polygons
        return [corners[offsets[p]:offsets[p + 1]].tolist() for p in range(len(offsets) - 1)]
    return [list(p) for p in polygons]


def bits(points):
    """The bytes of POINTS, to compare coordinates bit for bit (a -0 too)."""
    return np.ascontiguousarray(points).tobytes()


def random_mesh(rng, n, m, dtype=np.float64, most=6):
    """N points clustered so that welds, repeats and degenerates all happen at
    the distances the tests use, and M polygons of 0 to MOST corners."""
    base = rng.integers(0, 4, size=(n, 3)).astype(np.float64)
    jitter = rng.choice([0.0, 0.0, 1e-3, -2e-3, 0.04, 0.3], size=(n, 3))
    points = (base + jitter * rng.random((n, 3))).astype(dtype)
    polygons = [rng.integers(0, n, size=int(rng.integers(0, most + 1))).tolist() for _ in range(m)]
    return points, polygons
