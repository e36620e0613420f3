"""The README as a reader meets it: no merge left half done, and the quick
start runs as written and prints what the README says it prints."""

import pathlib
import re

import pytest

README = pathlib.Path(__file__).parents[2] / "README.md"


def section(text, title):
    start = text.index(f"\n## {title}\n")
    end = text.find("\n## ", start + 1)
    return text[start : end if end >= 0 else len(text)]


def test_no_conflict_markers():
    lines = README.read_text().splitlines()
    marked = [(n, line) for n, line in enumerate(lines, 1) if re.match(r"(<{7}|={7}|>{7}|\|{7})( |$)", line)]
    assert marked == []


def run(code):
    """Runs a block of the README as a script of its own; its lines keep their README numbers."""
    text = README.read_text()
    line = text[: text.index(code)].count("\n")
    exec(compile("\n" * line + code, str(README), "exec"), {"__name__": "__readme__"})


@pytest.mark.needs_queries
def test_the_quick_start_runs_as_written(tmp_path, monkeypatch, capsys):
    quick = section(README.read_text(), "Quick start")
    code, printed = re.search(r"```python\n(.*?)```.*?```text\n(.*?)```", quick, re.S).groups()
    monkeypatch.chdir(tmp_path)
    for _ in range(2):  # a second run prints the same: it starts afresh
        run(code)
        assert capsys.readouterr().out == printed
    assert list(tmp_path.iterdir()) == []  # and leaves nothing behind


PYTHON_BLOCKS = re.findall(r"^```python\n(.*?)^```", README.read_text(), re.S | re.M)


@pytest.mark.needs_queries
@pytest.mark.parametrize("code", PYTHON_BLOCKS, ids=[f"block {i + 1}" for i in range(len(PYTHON_BLOCKS))])
def test_every_python_block_runs_as_written(tmp_path, monkeypatch, code):
    monkeypatch.chdir(tmp_path)
    run(code)
