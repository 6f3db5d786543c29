"""info() is plginfo's JSON document: the same as plginfo --json prints for
a file holding the same mesh, but for the file's name."""

import json
import tempfile
from pathlib import Path

import numpy as np
import pytest

import meshmend
from conftest import random_mesh, run, tool, write_obj, write_ply


def plginfo_json(points, polygons, distance, form):
    with tempfile.TemporaryDirectory() as work:
        source = Path(work) / f"in.{form}"
        (write_obj if form == "obj" else write_ply)(source, points, polygons)
        args = [tool("plginfo"), "--json"]
        if distance is not None:
            args += ["-d", repr(float(np.float32(distance)))]
        status, out = run(args + [source.name], work)
        assert status in (0, 1), out
        return json.loads(out)


CASES = [(np.float32, None, "ply"), (np.float32, 0.01, "ply"), (np.float64, None, "obj"),
         (np.float64, 0.35, "ply"), (np.float64, 0.0, "obj")]


@pytest.mark.parametrize("dtype,distance,form", CASES)
@pytest.mark.parametrize("seed", [1, 2])
def test_info_is_plginfos_document(dtype, distance, form, seed):
    points, polygons = random_mesh(np.random.default_rng(seed), 80, 60, dtype)
    polygons = [p for p in polygons if p]
    got = meshmend.info(points, polygons, distance)
    want = plginfo_json(points, polygons, distance, form)
    assert got.pop("file") == "(arrays)"
    want.pop("file")
    assert got == want
    assert got["at_distance"]["given"] == (distance is not None)


def test_info_counts_what_mend_does():
    points, polygons = random_mesh(np.random.default_rng(9), 200, 150, np.float64)
    doc = meshmend.info(points, polygons, 0.35)
    r = meshmend.mend(points, polygons, 0.35)
    at = doc["at_distance"]
    assert (at["welded"], at["repeats_removed"], at["degenerate_removed"], at["unused_removed"],
            at["points_left"]) == (r.welded, r.repeats_removed, r.degenerate_removed,
                                   r.unused_removed, len(r.points))
