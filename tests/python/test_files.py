"""read() and write(): every format round trips as the tool keeps it, the
files read by the tests' own readers, the output replaced atomically, and
file errors raise OSError with the file name and the tool's message."""

import os
import subprocess
import sys

import numpy as np
import pytest

import meshmend
from conftest import SOURCE_DIR, as_lists, bits, random_mesh, read_obj, read_ply, write_obj


def mesh(dtype=np.float64, n=30, m=20, seed=3):
    points, polygons = random_mesh(np.random.default_rng(seed), n, m, dtype)
    return points, [p for p in polygons if p]  # OBJ holds no polygon without corners


# (extension, points dtype, what read() gives back as points)
EXACT = [("obj", np.float64, np.float64), ("off", np.float64, np.float64),
         ("ply", np.float64, np.float64), ("ply", np.float32, np.float32),
         ("obj", np.float32, np.float64), ("OBJ", np.float64, np.float64)]


@pytest.mark.parametrize("ext,dtype,back", EXACT, ids=[f"{e}-{d.__name__}" for e, d, _ in EXACT])
@pytest.mark.parametrize("ascii", [False, True])
def test_round_trip_keeps_every_coordinate(tmp_path, ext, dtype, back, ascii):
    points, polygons = mesh(dtype)
    path = tmp_path / f"m.{ext}"
    meshmend.write(path, points, polygons, ascii=ascii)
    got = meshmend.read(path)
    assert got.points.dtype == back
    # Floats written as text read back as doubles that round to them.
    assert bits(got.points.astype(dtype)) == bits(points)
    assert as_lists(got.polygons) == polygons
    assert got.dropped == []
    assert os.listdir(tmp_path) == [path.name]  # no temporary left behind


def test_written_files_read_with_other_readers(tmp_path):
    points, polygons = mesh(np.float64)
    meshmend.write(tmp_path / "m.obj", points, polygons)
    meshmend.write(tmp_path / "m.ply", points, polygons)
    got_obj, got_ply = read_obj(tmp_path / "m.obj"), read_ply(tmp_path / "m.ply")
    for got_points, got_polygons in (got_obj, got_ply):
        assert bits(got_points) == bits(points) and got_polygons == polygons


def test_read_takes_files_the_module_did_not_write(tmp_path):
    points, polygons = mesh(np.float64)
    write_obj(tmp_path / "m.obj", points, polygons)
    got = meshmend.read(str(tmp_path / "m.obj"))
    assert bits(got.points) == bits(points) and as_lists(got.polygons) == polygons
    assert got.corners.dtype == np.int32 and got.offsets[0] == 0


def test_stl_holds_float_triangles_with_points_of_their_own(tmp_path):
    points, _ = mesh(np.float64)
    quads = [[0, 1, 2, 3], [4, 5, 6, 7]]
    with pytest.warns(UserWarning, match="points of .* rounded to 32-bit floats"):
        meshmend.write(tmp_path / "m.stl", points, quads)
    got = meshmend.read(tmp_path / "m.stl")
    fans = [[q[0], q[k], q[k + 1]] for q in quads for k in (1, 2)]
    assert got.points.dtype == np.float32
    assert bits(got.points) == bits(points.astype(np.float32)[np.array(fans).reshape(-1)])
    assert got.polygons.tolist() == np.arange(12).reshape(4, 3).tolist()
    assert got.dropped == ["normals"]


def test_plg_holds_integers_and_the_name(tmp_path):
    points = np.array([[0.5, 1.75, -2.25], [10, 0, 0], [0, 10, 0], [3, 3, 3]])
    meshmend.write(tmp_path / "m.plg", points, [[0, 1, 2], [1, 3, 2]], name="two tiles", scale=10)
    got = meshmend.read(tmp_path / "m.plg")
    assert got.points.dtype == np.float32
    assert got.points.tolist() == [[5, 17, -22], [100, 0, 0], [0, 100, 0], [30, 30, 30]]
    assert got.polygons.tolist() == [[0, 1, 2], [1, 3, 2]] and got.name == "two_tiles"


def test_read_gives_the_examples_as_the_tool_reads_them():
    tiles = meshmend.read(SOURCE_DIR / "examples" / "tiles.plg")
    assert tiles.name == "tiles" and len(tiles.points) == 6
    r = meshmend.mend(tiles.points, tiles.polygons, 0.5)
    assert (r.welded, r.unused_removed, len(r.points)) == (2, 2, 4)
    assert r.polygons.tolist() == [[0, 1, 2], [1, 3, 2]]


def test_scale_multiplies_what_is_written(tmp_path):
    points, polygons = mesh(np.float64)
    meshmend.write(tmp_path / "m.ply", points, polygons, scale=0.25)
    assert bits(meshmend.read(tmp_path / "m.ply").points) == bits(points * 0.25)


def test_polygons_of_mixed_sizes_read_as_offsets(tmp_path):
    points, _ = mesh(np.float64)
    polygons = [[0, 1, 2], [2, 3, 4, 5], [6, 7, 8, 9, 10]]
    meshmend.write(tmp_path / "m.off", points, polygons)
    got = meshmend.read(tmp_path / "m.off")
    corners, offsets = got.polygons
    assert offsets.tolist() == [0, 3, 7, 12] and as_lists(got.polygons) == polygons


FILE_ERRORS = [
    ("missing.obj", FileNotFoundError, "Error 2 opening file"),
    ("missing.plg", FileNotFoundError, "Error 2 opening file"),
    ("folder.ply", IsADirectoryError, "Error 21 reading file"),
    ("bad.obj", meshmend.FormatError, "bad.obj line 2"),
    ("bad.plg", meshmend.FormatError, "Error Reading input file"),
    ("short.ply", meshmend.FormatError, "short.ply"),
]


@pytest.mark.parametrize("name,error,text", FILE_ERRORS, ids=[e[0] for e in FILE_ERRORS])
def test_read_errors_name_the_file(tmp_path, name, error, text):
    (tmp_path / "folder.ply").mkdir()
    (tmp_path / "bad.obj").write_text("v 0 0 0\nv 1 x 0\n")
    (tmp_path / "bad.plg").write_text("bad 3 2\n0 0 0\n1 0 0\n0 1 0\n0x1 3 0 1 2\n")
    (tmp_path / "short.ply").write_bytes(b"ply\nformat binary_little_endian 1.0\n"
                                         b"element vertex 2\nproperty float x\nend_header\n\0")
    path = str(tmp_path / name)
    with pytest.raises(error) as caught:
        meshmend.read(path)
    assert isinstance(caught.value, OSError)
    assert caught.value.filename == path
    assert text in str(caught.value) and f"Error Reading input file {path}" in str(caught.value)


def test_write_errors_name_the_file_and_keep_the_old_one(tmp_path):
    points, polygons = mesh(np.float64)
    target = tmp_path / "missing" / "m.obj"
    with pytest.raises(FileNotFoundError) as caught:
        meshmend.write(target, points, polygons)
    assert caught.value.filename == str(target)
    assert f"Error 2 opening file {target}" in str(caught.value)
    with pytest.raises(OSError) as caught:
        meshmend.write("/dev/full", points, polygons)
    assert caught.value.errno == 28 and "Error 28 writing file /dev/full" in str(caught.value)


def test_failed_write_leaves_the_old_file_and_no_temporary(tmp_path):
    """A file size limit makes the write fail partway (EFBIG); the target keeps
    its old bytes. Run in a child, whose limit and signal disposition are its own."""
    (tmp_path / "m.ply").write_text("old")
    child = (
        "import resource, signal, sys, numpy as np, meshmend\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
        "try:\n"
        "    meshmend.write(sys.argv[1], np.zeros((10000, 3)), np.zeros((10000, 3), np.int32))\n"
        "except OSError as e:\n"
        "    print(e.errno, e.filename)\n")
    done = subprocess.run([sys.executable, "-c", child, str(tmp_path / "m.ply")],
                          capture_output=True, text=True, env=os.environ, timeout=60)
    assert done.stdout.split() == ["27", str(tmp_path / "m.ply")], done.stderr
    assert (tmp_path / "m.ply").read_text() == "old"
    assert os.listdir(tmp_path) == ["m.ply"]
