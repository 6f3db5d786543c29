"""The examples of the README's Python section run as shown: each block in
turn in one namespace, in a folder holding a copy of examples/, and what each
print prints is the comment beside it (or on the line below it)."""

import contextlib
import importlib.util
import io
import os
import re
import shutil

import pytest

from conftest import SOURCE_DIR


def python_blocks():
    text = (SOURCE_DIR / "README.md").read_text()
    section = text[text.index("\n## Python\n"):]
    section = section[:section.index("\n## ", 1)]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def expected_prints(block):
    """The text each print of BLOCK is documented to print, in order."""
    lines = block.splitlines()
    want = []
    for k, line in enumerate(lines):
        if line.startswith("print("):
            if "  # " in line:
                want.append(line.split("  # ", 1)[1])
            else:
                assert lines[k + 1].startswith("# "), f"no output shown for {line}"
                want.append(lines[k + 1][2:])
    return want


def test_every_call_has_an_example():
    code = "".join(python_blocks())
    for call in ("mend(", "read(", "write(", "info("):
        assert f"meshmend.{call}" in code


@pytest.fixture()
def folder(tmp_path):
    shutil.copytree(SOURCE_DIR / "examples", tmp_path / "examples")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    yield tmp_path
    os.chdir(cwd)


def test_the_examples_print_what_they_show(folder):
    namespace = {}
    ran = 0
    for block in python_blocks():
        if "open3d" in block and importlib.util.find_spec("open3d") is None:
            continue
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exec(compile(block, "README.md", "exec"), namespace)
        assert out.getvalue().splitlines() == expected_prints(block)
        ran += 1
    assert ran >= 4
    assert (folder / "part.ply").exists() and (folder / "part-mm.obj").exists()


def test_the_open3d_example_gives_a_welded_mesh_with_its_colours(folder):
    if importlib.util.find_spec("open3d") is None:
        pytest.skip("open3d is not installed (Debian's python3-open3d)")
    block = next(b for b in python_blocks() if "open3d" in b)
    namespace = {}
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(block, "README.md", "exec"), namespace)
    mesh, np = namespace["mesh"], namespace["np"]
    vertices = np.asarray(mesh.vertices)
    assert sorted(map(tuple, vertices.tolist())) == sorted(
        (x, y, z) for x in (0.0, 1.0) for y in (0.0, 1.0) for z in (0.0, 1.0))
    assert np.array_equal(np.asarray(mesh.vertex_colors), np.abs(vertices))
    assert mesh.is_watertight()


def test_the_docstring_examples_run():
    import doctest

    import meshmend
    result = doctest.testmod(meshmend)
    assert result.failed == 0 and result.attempted >= 2
