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


@pytest.mark.needs_queries
def test_the_quick_start_runs_as_written(tmp_path, monkeypatch, capsys):
    quick = section(README.read_text(), "Quick start")
    code, printed = re.search(r"```python\n(.*?)```.*?```text\n(.*?)```", quick, re.S).groups()
    monkeypatch.chdir(tmp_path)
    exec(compile(code, str(README), "exec"), {"__name__": "__readme__"})
    assert capsys.readouterr().out == printed
    assert (tmp_path / "people.db" / "wal").is_dir()
