"""QueryBuilder: made by VelmoraDB.query or its constructor, holds a text and
parameters that nothing reads."""

import pytest


def builder_class(db):
    return type(db.query(""))


def test_class_texts(db):
    cls = builder_class(db)
    assert cls.__name__ == "QueryBuilder"
    assert cls.__text_signature__ == "(query)"
    assert cls.__doc__ == "Query builder for fluent API."
    assert cls.query.__doc__ == "Get the query string."
    assert cls.param.__text_signature__ == "($self, name, value)"
    assert cls.param.__doc__ == "Set a parameter."


def test_constructor_and_query(db):
    cls = builder_class(db)
    assert cls("MATCH (n) RETURN n").query == "MATCH (n) RETURN n"
    assert cls(query="q").query == "q"
    with pytest.raises(TypeError) as info:
        cls(5)
    assert str(info.value) == "argument 'query': 'int' object cannot be cast as 'str'"
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_param(db):
    builder = db.query("MATCH (n) RETURN n LIMIT $limit")
    assert builder.param("limit", 10) is None
    assert builder.param(name="limit", value=20) is None
    with pytest.raises(TypeError) as info:
        builder.param(1, 2)
    assert str(info.value) == "argument 'name': 'int' object cannot be cast as 'str'"
    with pytest.raises(TypeError):
        builder.param("x")
    # A value that cannot be converted raises what execute raises for it.
    with pytest.raises(ValueError) as info:
        builder.param("limit", {1})
    assert str(info.value) == "Unsupported Python type: set"

