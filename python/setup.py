"""pip install --no-build-isolation python/ (needs only Debian's setuptools):
builds the compiled half with the project's CMake build, for the interpreter
that runs this script, and installs it with the package's Python half."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    """Builds _meshmend with CMake and Ninja and copies it where setuptools wants it."""

    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=Release", "-DMESHMEND_TESTS=OFF",
                     "-DMESHMEND_PYTHON=ON", f"-DPython3_EXECUTABLE={sys.executable}"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build), "--target", "meshmend_python",
                        "-j", jobs], check=True)
        built = next((build / "python" / "meshmend").glob("_meshmend*.so"))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    name="meshmend",
    version=(ROOT / "CMakeLists.txt").read_text().split("project(meshmend VERSION ")[1].split()[0],
    description="meshmend's exact weld and removals on numpy arrays",
    packages=["meshmend"],
    package_data={"meshmend": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("meshmend._meshmend", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
