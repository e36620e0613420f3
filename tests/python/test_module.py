import velmora


def test_module_identity():
    assert velmora.__doc__ == "Velmora Python module."
    assert velmora.__version__ == "0.1.1"
    assert "__version__" in velmora.__all__
    assert velmora.__all__[-1] == "__version__"
