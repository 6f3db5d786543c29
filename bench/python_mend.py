#!/usr/bin/python3
"""mend() from numpy arrays against the command line and Open3D.

Generates the soup (bench/gen), reads it once with meshmend.read, and times,
alternately and RUNS times each (the median is reported):

- mend() of the float32 points (as the PLY of floats holds them) and of the
  same points as float64, in this process, from the arrays;
- the command line on the PLY of floats and on a PLY of doubles holding the
  same values (`meshmend -d D in.ply out.ply`, a whole process), and its
  reading and writing, each as the command line does them on a team of all
  usable threads (bench/fmtfloor --team, the library's reader and writer and
  nothing between): the reading of its input (`fmtfloor --team --read-only
  in.ply`) and the writing of its output, the mended mesh (`fmtfloor --team
  mended.ply out.ply`, less its reading, `fmtfloor --team --read-only
  mended.ply`). The command line's time less these is its mend and report;
- when open3d imports, Open3D's merge_close_vertices on a TriangleMesh made
  of the same float64 arrays, in this process (the mesh is made anew, outside
  the timing, for every run, since the merge changes it).

Targets: mend() at most the command line's time minus its reading and
writing, and at least 5 times faster than merge_close_vertices.

Usage: bench/python_mend.py [--build build-rel] [--points 1000000] [--runs 7]
                            [--distance 0.005] [--work DIR]
The build folder needs meshmend, bench/gen, bench/fmtfloor and the module
(configure it with -DMESHMEND_BENCH=ON).
"""

import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path


def wall(args):
    """The wall time of one run of ARGS, its output thrown away."""
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build-rel")
    parser.add_argument("--points", type=float, default=1e6)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--distance", type=float, default=0.005)
    parser.add_argument("--work", default=None, help="folder for the inputs (default: a temporary)")
    args = parser.parse_args()
    build = Path(args.build).resolve()
    sys.path.insert(0, str(build / "python"))
    import numpy as np
    import meshmend

    try:
        import open3d as o3d
    except ImportError:
        o3d = None

    with tempfile.TemporaryDirectory() as temp:
        work = Path(args.work or temp)
        work.mkdir(parents=True, exist_ok=True)
        f32 = work / "soup-f32.ply"
        f64 = work / "soup-f64.ply"
        subprocess.run([str(build / "bench" / "gen"), "soup", str(int(args.points)), "1",
                        str(f32)], check=True, stdout=subprocess.DEVNULL)
        soup = meshmend.read(f32)
        points32, triangles = soup.points, soup.polygons
        points64 = points32.astype(np.float64)
        meshmend.write(f64, points64, triangles)
        d = args.distance
        floor = str(build / "bench" / "fmtfloor")

        times = {}

        def add(key, seconds):
            times.setdefault(key, []).append(seconds)

        for _ in range(args.runs):
            add("mend f32", timed(lambda: meshmend.mend(points32, triangles, d)))
            add("mend f64", timed(lambda: meshmend.mend(points64, triangles, d)))
            for name, path in (("f32", f32), ("f64", f64)):
                mended = work / f"mended-{name}.ply"
                add(f"cli {name}", wall([str(build / "meshmend"), "-d", str(d), str(path),
                                         str(mended)]))
                add(f"read in {name}", wall([floor, "--team", "--read-only", str(path)]))
                add(f"floor out {name}", wall([floor, "--team", str(mended),
                                               str(work / "out.ply")]))
                add(f"read out {name}", wall([floor, "--team", "--read-only", str(mended)]))
            if o3d is not None:
                mesh = o3d.geometry.TriangleMesh(o3d.utility.Vector3dVector(points64),
                                                 o3d.utility.Vector3iVector(triangles))
                add("open3d", timed(lambda: mesh.merge_close_vertices(d)))
        r = meshmend.mend(points64, triangles, d)

    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"soup of {len(points32)} points, {len(triangles)} triangles, distance {d}, "
          f"median of {args.runs} runs; mend leaves {len(r.points)} points")
    print()
    print("| what | seconds | min | max |")
    print("|---|---|---|---|")
    for key, values in times.items():
        print(f"| {key} | {med[key]:.4f} | {min(values):.4f} | {max(values):.4f} |")
    print()
    for name in ("f32", "f64"):
        reading = med[f"read in {name}"]
        writing = med[f"floor out {name}"] - med[f"read out {name}"]
        budget = med[f"cli {name}"] - reading - writing
        got = med[f"mend {name}"]
        state = "met" if got <= budget else "MISSED"
        print(f"target {state}: mend {name} at most the command line's time minus its reading "
              f"and writing ({got:.4f} s against {med[f'cli {name}']:.4f} - {reading:.4f} - "
              f"{writing:.4f} = {budget:.4f} s)")
    if o3d is not None:
        ratio = med["open3d"] / med["mend f64"]
        state = "met" if ratio >= 5 else "MISSED"
        print(f"target {state}: mend f64 at least 5x faster than Open3D's merge_close_vertices "
              f"({ratio:.1f}x: {med['open3d']:.4f} s against {med['mend f64']:.4f} s)")
    else:
        print("Open3D: not measured (python3-open3d is not installed)")


if __name__ == "__main__":
    main()
