"""Helpers shared by the end-to-end tests: where the binaries are, scratch copies of the sample."""
import os
import shutil
import tempfile

SOURCE_DIR = os.environ.get("VORLA_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("VORLA_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "plain"))
VORLA_BIN = os.environ.get("VORLA_BIN", os.path.join(BUILD_DIR, "vorla"))


def scratch_dir(prefix="vorla-e2e-"):
    """A fresh temporary directory, removed by the caller with shutil.rmtree."""
    return tempfile.mkdtemp(prefix=prefix)


def copy_sample(dest):
    """Copies the sample system into dest and returns dest."""
    shutil.copytree(os.path.join(SOURCE_DIR, "sample"), dest, dirs_exist_ok=True)
    return dest
