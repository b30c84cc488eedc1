"""Helpers shared by the end-to-end tests: where the binaries are, scratch copies of the sample, free and listening TCP ports."""
import os
import shutil
import socket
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


def free_port():
    """A TCP port on 127.0.0.1 that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    """Whether something listens on the TCP port (the door's listen: transport, say)."""
    with open("/proc/net/tcp") as f:
        for row in f.readlines()[1:]:
            fields = row.split()
            if fields[1].endswith(":%04X" % port) and fields[3] == "0A":
                return True
    return False
