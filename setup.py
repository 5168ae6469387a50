"""The Python module's build for pip and `python -m build` (see pyproject.toml).

The compiled half of the module is made by the project's CMake build, as `cmake --build`
makes it: configured for the interpreter that runs this build (sys.executable: a virtual
environment's python, say), with the tests and the other programs left out, and only the
module's targets built. The package folder CMake lays out (build tree's python/kadmire/: the
extension, the Python files and the two coefficient files) becomes the installed package, so
the filters lie beside the extension, where the library looks for them first.

Environment: CMAKE_BUILD_PARALLEL_LEVEL (jobs; default: the processors), KADMIRE_CMAKE_ARGS
(more arguments of the configure step, split at blanks).
"""
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


class CMakeModule(Extension):
    def __init__(self):
        super().__init__("kadmire._kadmire", sources=[])


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        build_dir = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        package_out = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        configure = [
            "cmake", "-S", ROOT, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
            "-DKADMIRE_TESTS=OFF", "-DKADMIRE_PYTHON=ON", "-DKADMIRE_RECORDINGS=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ] + os.environ.get("KADMIRE_CMAKE_ARGS", "").split()
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", build_dir, "--target", "kadmire_python", "kadmire_python_files",
                        "-j", jobs], check=True)
        built = os.path.join(build_dir, "python", "kadmire")
        os.makedirs(package_out, exist_ok=True)
        for name in os.listdir(built):
            if name.endswith((".so", ".32k")) or name.endswith(".py"):
                shutil.copy2(os.path.join(built, name), os.path.join(package_out, name))


setup(
    packages=["kadmire"],
    package_dir={"": "python"},
    package_data={"kadmire": ["df.32k", "ff.32k"]},
    ext_modules=[CMakeModule()],
    cmdclass={"build_ext": BuildWithCMake},
    # setuptools' own build folder apart from CMake's usual build/.
    options={"build": {"build_base": "build-python"}},
    zip_safe=False,
)
