import inspect

import pytest

from velmora import Value

NumpyBool = type("bool_", (), {"__module__": "numpy", "__bool__": lambda self: True})

# factory, argument, str text, the accessor that reads it back, its result
MADE = [
    (Value.boolean, True, "Bool(true)", "as_bool", True),
    (Value.boolean, NumpyBool(), "Bool(true)", "as_bool", True),
    (Value.integer, 42, "Int64(42)", "as_int", 42),
    (Value.integer, True, "Int64(1)", "as_int", 1),
    (Value.integer, -(2**63), "Int64(-9223372036854775808)", "as_int", -(2**63)),
    (Value.float, 3, "Float64(3)", "as_float", 3.0),
    (Value.float, 1.0, "Float64(1)", "as_float", 1.0),
    (Value.string, "", 'String("")', "as_str", ""),
    (Value.string, 'say "hi"\n', 'String("say \\"hi\\"\\n")', "as_str", 'say "hi"\n'),
]


@pytest.mark.parametrize("factory,arg,text,accessor,result", MADE)
def test_factories_and_accessors(factory, arg, text, accessor, result):
    v = factory(arg)
    assert type(v) is Value
    assert str(v) == text
    assert repr(v) == f"Value({text})"
    got = getattr(v, accessor)()
    assert got == result and type(got) is type(result)
    assert v.is_null() is False


def test_null():
    v = Value.null()
    assert v.is_null() is True
    assert str(v) == "Null" and repr(v) == "Value(Null)"


WRONG_KIND = [
    (Value.float(3.0), "as_int", "Value is not an integer"),
    (Value.integer(3), "as_float", "Value is not a float"),
    (Value.null(), "as_str", "Value is not a string"),
    (Value.integer(1), "as_bool", "Value is not a boolean"),
    (Value.string("1"), "as_int", "Value is not an integer"),
]


@pytest.mark.parametrize("value,accessor,message", WRONG_KIND)
def test_accessor_of_other_kind(value, accessor, message):
    with pytest.raises(ValueError) as info:
        getattr(value, accessor)()
    assert info.value.args == (message,)


ARG_ERRORS = [
    (Value.boolean, 1, TypeError, "argument 'v': 'int' object cannot be cast as 'bool'"),
    (Value.integer, 1.5, TypeError, "argument 'v': 'float' object cannot be interpreted as an integer"),
    (Value.integer, 2**63, OverflowError, "int too big to convert"),
    (Value.float, "x", TypeError, "argument 'v': must be real number, not str"),
    (Value.float, 10**400, OverflowError, "int too large to convert to float"),
    (Value.string, 1, TypeError, "argument 'v': 'int' object cannot be cast as 'str'"),
    (Value.string, None, TypeError, "argument 'v': 'NoneType' object cannot be cast as 'str'"),
]


@pytest.mark.parametrize("factory,arg,exc,message", ARG_ERRORS)
def test_factory_argument_errors(factory, arg, exc, message):
    with pytest.raises(exc) as info:
        factory(arg)
    assert type(info.value) is exc
    assert str(info.value) == message


def test_string_with_lone_surrogate_passes_the_encoding_error_through():
    with pytest.raises(UnicodeEncodeError):
        Value.string("\ud800")


def test_rewritten_type_error_keeps_the_cause():
    class Bad:
        def __index__(self):
            try:
                raise KeyError("inner")
            except KeyError as e:
                raise TypeError("outer") from e

    with pytest.raises(TypeError) as info:
        Value.integer(Bad())
    assert str(info.value) == "argument 'v': outer"
    assert isinstance(info.value.__cause__, KeyError)


def test_keyword_argument_and_call_on_instance():
    assert Value.integer(v=5).as_int() == 5
    assert Value.null().string("a").as_str() == "a"


def test_no_equality():
    a, b = Value.integer(7), Value.integer(7)
    assert a != b and not (a == b)
    assert hash(a) != hash(b) or a is not b


def test_signatures_and_docs():
    assert str(inspect.signature(Value.integer)) == "(v)"
    assert str(inspect.signature(Value.null)) == "()"
    assert str(inspect.signature(Value.is_null)) == "(self, /)"
    assert Value.__doc__ == "Python-wrapped Value type."
    docs = {
        "null": "Create a null value.",
        "boolean": "Create a boolean value.",
        "integer": "Create an integer value.",
        "float": "Create a float value.",
        "string": "Create a string value.",
        "is_null": "Check if value is null.",
        "as_bool": "Get boolean value.",
        "as_int": "Get integer value.",
        "as_float": "Get float value.",
        "as_str": "Get string value.",
    }
    for name, doc in docs.items():
        assert getattr(Value, name).__doc__ == doc
