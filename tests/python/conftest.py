import os
import sys

import pytest

# The test runner points VELMORA_BUILD_PYTHON_DIR at the freshly built module;
# without it the installed module is used.
_build = os.environ.get("VELMORA_BUILD_PYTHON_DIR")
if _build:
    sys.path.insert(0, _build)


@pytest.fixture(scope="session")
def testing():
    """The test-only helper module built beside velmora (absent when installed)."""
    return pytest.importorskip("velmora_testing")


@pytest.fixture(scope="session")
def project_version():
    """The version of the project() line of CMakeLists.txt, its one place."""
    import pathlib
    import re

    text = (pathlib.Path(__file__).parents[2] / "CMakeLists.txt").read_text()
    return re.search(r"project\(velmora VERSION ([0-9][0-9.]*)", text).group(1)


@pytest.fixture
def db():
    """A fresh in-memory database."""
    import velmora

    return velmora.VelmoraDB()


def _queries_run():
    import velmora

    try:
        velmora.VelmoraDB().execute("MATCH (n) RETURN n")
    except RuntimeError as e:
        return "not available" not in str(e)
    return True


def pytest_configure(config):
    config.addinivalue_line("markers", "needs_queries: runs GQL statements (skipped while the pipeline is missing)")


def pytest_collection_modifyitems(config, items):
    if _queries_run():
        return
    skip = pytest.mark.skip(reason="the query pipeline is not on main yet")
    for item in items:
        if "needs_queries" in item.keywords:
            item.add_marker(skip)
