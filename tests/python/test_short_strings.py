"""Strings on both sides of the length the engine keeps inside a value (14 bytes)."""

import pytest

LIMIT = 14
TEXTS = [
    "",
    "a",
    "b" * (LIMIT - 1),
    "c" * LIMIT,
    "d" * (LIMIT + 1),
    "e" * (LIMIT - 2) + "\u00e9",  # a 2-byte character ending at the limit
    "f" * (LIMIT - 1) + "\u00e9",  # ... and one across it
    "\u20ac" * 4 + "\U0001F600",  # 16 bytes of 3- and 4-byte characters
    "g" * 100,
]


@pytest.mark.parametrize("text", TEXTS, ids=[f"{len(t.encode())}-bytes" for t in TEXTS])
def test_short_and_long_strings_round_trip(testing, text):
    assert testing.roundtrip(text) == text
    assert testing.roundtrip([text, {text: text}]) == [text, {text: text}]
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    assert testing.convert_debug(text) == f'String("{escaped}")'


def test_many_short_strings_in_one_list(testing):
    texts = [str(i) * (i % (LIMIT + 3)) for i in range(2000)]
    assert testing.roundtrip(texts) == texts
