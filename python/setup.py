"""Builds the dedofields package with the project's own CMake build (the
extension module and the filter library, which the package carries beside
the module), offline, with Debian's setuptools and pybind11:

    /usr/bin/python3 -m venv --system-site-packages V
    V/bin/pip install --no-build-isolation --no-index ./python    # or .
"""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def version() -> str:
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(dedofields VERSION ([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    """Configures the project for this interpreter and builds the module
    target; copies the module and the filter's soname file into the
    package."""

    def build_extension(self, ext: Extension) -> None:
        import pybind11

        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        target = os.path.abspath(self.get_ext_fullpath(ext.name))
        configure = [
            "cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
            "-DDEDO_BUILD_PYTHON=ON", "-DDEDO_BUILD_TESTS=OFF", "-DDEDO_BUILD_HOST=OFF",
            f"-DDEDO_PYTHON={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        if shutil.which("ninja") and not os.path.exists(os.path.join(build, "CMakeCache.txt")):
            configure += ["-G", "Ninja"]
        subprocess.check_call(configure)
        jobs = str(min(8, os.cpu_count() or 2))
        subprocess.check_call(["cmake", "--build", build, "-j", jobs, "--target", "dedo_python"])
        built = os.path.join(build, "python", "dedofields", os.path.basename(target))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)
        for name in os.listdir(os.path.join(build, "src")):
            if re.fullmatch(r"libdedofields\.so\.[0-9]+", name):
                shutil.copyfile(os.path.join(build, "src", name), os.path.join(os.path.dirname(target), name))


setup(
    name="dedofields",
    version=version(),
    description="The filter for dEDO Fields Files (mail fields marked up in text), in-process",
    packages=["dedofields", "dedofields.dask"],
    package_dir={"dedofields": os.path.relpath(os.path.join(HERE, "dedofields"))},
    package_data={"dedofields": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("dedofields._binding", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
