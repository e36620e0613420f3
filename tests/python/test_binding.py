"""The class-level rules shared by every class, the argument matching and the
error boundary."""

import inspect
import subprocess
import sys
import weakref

import pytest

import velmora

REGISTRATION_ORDER = [
    "VelmoraDB",
    "Node",
    "Edge",
    "QueryResult",
    "AsyncQueryResult",
    "AsyncQueryResultIter",
    "Value",
    "Algorithms",
    "NetworkXAdapter",
    "QuarixAdapter",
    "Error",
    "QueryError",
    "WriteConflictError",
    "DatabaseClosedError",
    "NotFoundError",
    "TransactionError",
    "StorageError",
    "CorruptionError",
    "__version__",
]


def test_module_identity_and_registration_order(project_version):
    assert velmora.__doc__ == "Velmora Python module."
    assert velmora.__version__ == project_version
    assert velmora.__all__ == [n for n in REGISTRATION_ORDER if hasattr(velmora, n)]
    for name in ("Value", "Node", "Edge"):
        assert name in velmora.__all__
    for name in ("Transaction", "DbStats", "QueryBuilder"):
        assert not hasattr(velmora, name)
    assert not [n for n in vars(velmora) if not n.startswith("__") and n not in velmora.__all__]


def test_reimport_returns_the_same_module():
    first = sys.modules.pop("velmora")
    try:
        import velmora as again

        assert again is first
    finally:
        sys.modules["velmora"] = first


def test_second_interpreter_gets_import_error():
    path = [p for p in sys.path if p]
    code = f"""
import sys, _testcapi
sys.path[:0] = {path!r}
import velmora
rc = _testcapi.run_in_subinterp("import sys; sys.path[:0] = {path!r}; import velmora")
print("rc", rc)
"""
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    if "No module named '_testcapi'" in proc.stderr:
        pytest.skip("no _testcapi")
    assert "rc -1" in proc.stdout
    assert "ImportError: velmora can only be imported into one interpreter per process" in proc.stderr


CLASSES = [getattr(velmora, name) for name in REGISTRATION_ORDER[:-1] if not name.endswith("Error")]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_rules(cls):
    assert cls.__module__ == "velmora"
    if cls is not velmora.VelmoraDB:
        with pytest.raises(TypeError, match=f"cannot create 'velmora.{cls.__name__}' instances"):
            cls()
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1
    # Only nodes and edges compare (the same entity of the same database).
    compares = cls in (velmora.Node, velmora.Edge)
    for name in ("__eq__", "__hash__"):
        assert (name in vars(cls)) == compares
    assert "__call__" not in vars(cls)


def instances():
    db = velmora.VelmoraDB()
    node = db.create_node(["P"], {"k": 1})
    yield velmora.Value.null()
    yield node
    yield db.create_edge(node.id, node.id, "T")
    yield db
    yield db.stats()
    yield db.query("q")
    yield type(db.query("q"))("made directly")
    yield db.begin_transaction()


@pytest.mark.parametrize("obj", list(instances()), ids=lambda o: type(o).__name__)
def test_instances_take_no_attributes_or_weak_references(obj):
    name = type(obj).__name__
    with pytest.raises(AttributeError, match=f"'velmora.{name}' object has no attribute 'a'"):
        obj.a = 1
    with pytest.raises(TypeError, match=f"cannot create weak reference to 'velmora.{name}' object"):
        weakref.ref(obj)
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError, match="is not an acceptable base type"):
        type("Sub", (type(obj),), {})


ARGUMENT_ERRORS = [
    (lambda: velmora.Value.integer(), "Value.integer() missing 1 required positional argument: 'v'"),
    (lambda: velmora.Value.integer(1, 2), "Value.integer() takes 1 positional argument but 2 were given"),
    (lambda: velmora.Value.null(1), "Value.null() takes 0 positional arguments but 1 was given"),
    (lambda: velmora.Value.integer(1, x=2), "Value.integer() got an unexpected keyword argument 'x'"),
    (lambda: velmora.Value.integer(1, v=2), "Value.integer() got multiple values for argument 'v'"),
    (lambda: velmora.Value.null().is_null(3), "Value.is_null() takes 0 positional arguments but 1 was given"),
    (lambda: velmora.Value.null().as_int(v=1), "Value.as_int() got an unexpected keyword argument 'v'"),
]


@pytest.mark.parametrize("call,message", ARGUMENT_ERRORS, ids=[m for _, m in ARGUMENT_ERRORS])
def test_argument_matching_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


def test_text_signatures():
    assert str(inspect.signature(velmora.Value.string)) == "(v)"
    assert str(inspect.signature(velmora.Value.as_str)) == "(self, /)"


def test_object_access_refusals(testing):
    probe = testing.make_probe()
    with pytest.raises(RuntimeError) as info:
        probe.exclusive(lambda: probe.shared(None))
    assert info.value.args == ("Already mutably borrowed",)
    with pytest.raises(RuntimeError) as info:
        probe.shared(lambda: probe.exclusive(None))
    assert info.value.args == ("Already borrowed",)
    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        probe.exclusive(lambda: probe.exclusive(None))
    # Shared borrows nest, and every borrow ends with its call, also by an exception.
    assert probe.shared(lambda: probe.shared(lambda: 3)) == 3
    with pytest.raises(ZeroDivisionError):
        probe.exclusive(lambda: 1 / 0)
    assert probe.exclusive(lambda: 4) == 4


ENGINE_ERRORS = [
    ("query", RuntimeError, "syntax error: unexpected token"),
    ("transaction", RuntimeError, "Invalid transaction state: not active"),
    ("io", RuntimeError, "I/O error: disk gone"),
    ("internal", RuntimeError, "Internal error: broken plan"),
    ("node_not_found", RuntimeError, "Node not found: 7"),
    ("conversion", ValueError, "bad value"),
    ("invalid_argument", ValueError, "bad argument"),
]


@pytest.mark.parametrize("kind,exc,message", ENGINE_ERRORS)
def test_error_mapping(testing, kind, exc, message):
    with pytest.raises(exc) as info:
        testing.raise_error(kind)
    assert type(info.value) is exc
    assert info.value.args == (message,)
    assert str(info.value) == message


def test_cpp_exceptions_stop_at_the_boundary(testing):
    with pytest.raises(MemoryError):
        testing.raise_error("bad_alloc")
    with pytest.raises(SystemError, match="Internal error: unexpected state"):
        testing.raise_error("logic")


ID_ERRORS = [
    (1.5, TypeError, "argument 'id': 'float' object cannot be interpreted as an integer"),
    ("1", TypeError, "argument 'id': 'str' object cannot be interpreted as an integer"),
    (-1, OverflowError, "can't convert negative int to unsigned"),
    (2**64, OverflowError, "int too big to convert"),
]


@pytest.mark.parametrize("bad,exc,message", ID_ERRORS)
def test_id_arguments(testing, bad, exc, message):
    with pytest.raises(exc) as info:
        testing.node(bad, [])
    assert type(info.value) is exc and str(info.value) == message


def test_id_arguments_take_the_index_protocol(testing):
    class Seven:
        def __index__(self):
            return 7

    assert testing.node(Seven(), []).id == 7
    assert testing.node(2**64 - 2, []).id == 2**64 - 2
