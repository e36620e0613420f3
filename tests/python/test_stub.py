"""The type stub shipped with the module (velmora-stubs/__init__.pyi in the
wheel) says what the module has: the same exported names, the same classes
with the same public methods, properties and parameters, in both directions."""

import ast
import inspect
import pathlib

import pytest

import velmora

SOURCE = pathlib.Path(__file__).parents[2] / "src" / "velmora" / "python"
STUB = SOURCE / "velmora.pyi"

# Dunder methods that make up a class's protocol; the stub declares those the class has.
PROTOCOL = {"__enter__", "__exit__", "__iter__", "__next__", "__len__", "__getitem__", "__contains__", "__eq__",
            "__hash__"}


def unregistered():
    """The classes that are returned by methods but are no module attributes."""
    db = velmora.VelmoraDB()
    return {cls.__name__: cls for cls in (type(db.begin_transaction()), type(db.stats()), type(db.query("q")))}


@pytest.fixture(scope="module")
def stub():
    return ast.parse(STUB.read_text(), filename=str(STUB))


def stub_classes(tree):
    return {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}


def decorators(fn):
    return {d.id if isinstance(d, ast.Name) else ast.unparse(d) for d in fn.decorator_list}


def stub_members(cls):
    """name -> (kind, [function nodes]) of a stub class."""
    out = {}
    for node in cls.body:
        if isinstance(node, ast.FunctionDef):
            marks = decorators(node)
            kind = "property" if "property" in marks else "static" if "staticmethod" in marks else "method"
            out.setdefault(node.name, (kind, []))[1].append(node)
    return out


def runtime_members(cls):
    out = {}
    for name, value in vars(cls).items():
        if name.startswith("_") and name not in PROTOCOL:
            continue
        if type(value).__name__ == "getset_descriptor":
            out[name] = "property"
        elif isinstance(value, staticmethod):
            out[name] = "static"
        else:
            out[name] = "method"
    return out


def stub_parameters(fn, static):
    """(name, kind, has default) of a stub function, without self or cls."""
    args = fn.args
    positional = args.posonlyargs + args.args
    defaults = [False] * (len(positional) - len(args.defaults)) + [True] * len(args.defaults)
    params = [
        (a.arg, "POSITIONAL_ONLY" if a in args.posonlyargs else "POSITIONAL_OR_KEYWORD", d)
        for a, d in zip(positional, defaults)
    ]
    params += [(a.arg, "KEYWORD_ONLY", d is not None) for a, d in zip(args.kwonlyargs, args.kw_defaults)]
    return params if static else params[1:]


def runtime_parameters(obj, static):
    params = [(p.name, p.kind.name, p.default is not inspect.Parameter.empty)
              for p in inspect.signature(obj).parameters.values()]
    return params if static else params[1:]


def test_the_stub_parses_and_ships_with_its_marker(stub):
    assert isinstance(stub, ast.Module)
    assert (SOURCE / "py.typed").is_file()
    cmake = (SOURCE.parents[1] / "CMakeLists.txt").read_text()
    assert "velmora-stubs RENAME __init__.pyi" in cmake and "py.typed DESTINATION velmora-stubs" in cmake


def test_the_stub_exports_what_the_module_exports(stub):
    (declared,) = [
        node.value for node in stub.body
        if isinstance(node, ast.Assign) and [t.id for t in node.targets] == ["__all__"]
    ]
    assert ast.literal_eval(declared) == velmora.__all__
    classes = stub_classes(stub)
    annotated = {node.target.id for node in stub.body if isinstance(node, ast.AnnAssign)}
    for name in velmora.__all__:
        assert name in classes or name in annotated, name
    public = {name for name in classes if not name.startswith("_")}
    assert public == {n for n in velmora.__all__ if isinstance(getattr(velmora, n), type)} | set(unregistered())


def test_every_exception_class_has_its_base(stub):
    classes = stub_classes(stub)
    for name in velmora.__all__:
        cls = getattr(velmora, name)
        if isinstance(cls, type) and issubclass(cls, BaseException):
            assert [ast.unparse(b) for b in classes[name].bases] == [cls.__base__.__name__], name


def test_every_class_has_the_same_members_and_parameters(stub):
    runtime = {n: getattr(velmora, n) for n in velmora.__all__ if isinstance(getattr(velmora, n), type)}
    runtime.update(unregistered())
    for name, node in stub_classes(stub).items():
        cls = runtime.get(name)
        if cls is None or issubclass(cls, BaseException):
            continue
        declared = stub_members(node)
        has = runtime_members(cls)
        constructible = "__new__" in declared
        assert constructible == (cls.__text_signature__ is not None), name
        declared.pop("__new__", None)
        assert {m: kind for m, (kind, _) in declared.items()} == has, name
        for member, (kind, fns) in declared.items():
            if kind == "property":
                continue
            static = kind == "static"
            actual = runtime_parameters(getattr(cls, member), static)
            if len(fns) == 1:
                assert stub_parameters(fns[0], static) == actual, f"{name}.{member}"
                continue
            # Overloads: the widest takes every parameter, each takes some of them in order.
            shapes = [[(n, k) for n, k, _ in stub_parameters(fn, static)] for fn in fns]
            assert max(shapes, key=len) == [(n, k) for n, k, _ in actual], f"{name}.{member}"
            for shape in shapes:
                assert shape == [(n, k) for n, k, _ in actual if (n, k) in shape], f"{name}.{member}"
        if constructible:
            (new,) = stub_members(node)["__new__"][1]
            assert stub_parameters(new, False) == runtime_parameters(cls, True), name


def test_every_stub_function_says_what_it_returns_and_takes(stub):
    for cls in stub_classes(stub).values():
        for fn in (n for n in cls.body if isinstance(n, ast.FunctionDef)):
            args = fn.args.posonlyargs + fn.args.args + fn.args.kwonlyargs
            untyped = [a.arg for a in args if a.annotation is None and a.arg not in ("self", "cls")]
            assert fn.returns is not None and not untyped, f"{cls.name}.{fn.name}"
