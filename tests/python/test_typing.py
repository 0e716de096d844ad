"""The type stubs against the built module: stubtest, `mypy --strict` over a
typed usage file and the examples, and the setters that stubtest cannot see."""

from __future__ import annotations

import ast
import importlib.util
import inspect
import os
import subprocess
import sys
from pathlib import Path

import pytest

import vorlix
from vorlix import readable

ROOT = Path(__file__).resolve().parents[2]
USAGE = Path(__file__).with_name("typing_usage.py")
PACKAGE = Path(vorlix.__file__).resolve().parent
# The directory that holds the package and the extension, as the tests import them.
SITE = PACKAGE.parent

needs_mypy = pytest.mark.skipif(
    importlib.util.find_spec("mypy") is None,
    reason="mypy is not installed (scripts/requirements-test.txt lists it; `make setup` installs it)",
)


def run(args: list[str], cwd: Path) -> subprocess.CompletedProcess[str]:
    env = {**os.environ, "PYTHONPATH": os.pathsep.join([str(SITE), os.environ.get("PYTHONPATH", "")])}
    env.pop("MYPYPATH", None)
    return subprocess.run(
        [sys.executable, *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=600
    )


@needs_mypy
def test_stubtest(tmp_path):
    # vorlix.readable is checked as a submodule of vorlix: naming it as well
    # makes stubtest load its stub twice.
    out = run(["-m", "mypy.stubtest", "vorlix", "_vorlix"], tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr
    assert "no issues found in 4 modules" in out.stdout  # vorlix, readable, xlsx, _vorlix


@needs_mypy
def test_mypy_strict_over_usage_and_examples(tmp_path):
    files = [str(USAGE), *sorted(str(p) for p in (ROOT / "examples").glob("*.py"))]
    out = run(["-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"), *files], tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr
    assert f"no issues found in {len(files)} source files" in out.stdout


def test_typed_usage_runs():
    spec = importlib.util.spec_from_file_location("typing_usage", USAGE)
    assert spec is not None and spec.loader is not None
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.main()


def stub_properties(stub: Path) -> dict[str, dict[str, bool]]:
    """{class: {property: has a setter}} as the stub declares them."""
    found: dict[str, dict[str, bool]] = {}
    for node in ast.parse(stub.read_text()).body:
        if not isinstance(node, ast.ClassDef):
            continue
        props = found.setdefault(node.name, {})
        for item in node.body:
            if not isinstance(item, ast.FunctionDef):
                continue
            for deco in item.decorator_list:
                if isinstance(deco, ast.Name) and deco.id == "property":
                    props.setdefault(item.name, False)
                elif isinstance(deco, ast.Attribute) and deco.attr == "setter":
                    props[item.name] = True
    return found


def instances() -> dict[str, object]:
    book = vorlix.Book()
    sheet = book.add_sheet("S")
    cell = sheet.cell(1, 1, "x")
    sheet.add_comment(1, 1, "t", "a")
    finder = readable.Finder([sheet])
    snap = finder.get_sheet_index(0)
    return {
        "Service": vorlix.Service(None), "Book": book, "Sheet": sheet, "Cell": cell,
        "Comment": sheet.comments[0], "Finder": finder, "ReadableSheet": snap,
        "ReadableCell": snap.cells[0],
    }


@pytest.mark.parametrize("stub", ["__init__.pyi", "readable.pyi"])
def test_stub_setters_match_runtime(stub):
    # stubtest checks that the attributes exist but not which ones can be set.
    objects = instances()
    declared = {k: v for k, v in stub_properties(PACKAGE / stub).items() if k in objects}
    assert declared, "no handle class found in the stub"
    for cls_name, props in declared.items():
        obj = objects[cls_name]
        for name, settable in props.items():
            # A value of the wrong type: a setter refuses it with TypeError and
            # changes nothing; an attribute without a setter raises AttributeError.
            with pytest.raises(TypeError if settable else AttributeError):
                setattr(obj, name, object())


def stub_signatures(stub: Path) -> dict[str, list[tuple[str, str, str | None]]]:
    """{"Class.method" or "function": [(name, kind, default source)]} for every def in the stub."""
    out: dict[str, list[tuple[str, str, str | None]]] = {}

    def params(fn: ast.FunctionDef) -> list[tuple[str, str, str | None]]:
        a = fn.args
        positional = [*a.posonlyargs, *a.args]
        defaults = [None] * (len(positional) - len(a.defaults)) + [ast.unparse(d) for d in a.defaults]
        got = [(p.arg, "POSITIONAL_ONLY" if i < len(a.posonlyargs) else "POSITIONAL_OR_KEYWORD", d)
               for i, (p, d) in enumerate(zip(positional, defaults))]
        if a.vararg:
            got.append((a.vararg.arg, "VAR_POSITIONAL", None))
        got += [(p.arg, "KEYWORD_ONLY", None if d is None else ast.unparse(d))
                for p, d in zip(a.kwonlyargs, a.kw_defaults)]
        if a.kwarg:
            got.append((a.kwarg.arg, "VAR_KEYWORD", None))
        return got

    for node in ast.parse(stub.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            out[node.name] = params(node)
        elif isinstance(node, ast.ClassDef):
            for item in node.body:
                if isinstance(item, ast.FunctionDef) and not item.decorator_list:
                    out[f"{node.name}.{item.name}"] = params(item)
    return out


def runtime_signature(obj: object) -> list[tuple[str, str, str | None]]:
    sig = inspect.signature(obj)  # type: ignore[arg-type]
    return [(p.name, p.kind.name, None if p.default is p.empty else repr(p.default))
            for p in sig.parameters.values()]


@pytest.mark.parametrize("stub, module", [(PACKAGE / "__init__.pyi", vorlix), (PACKAGE / "readable.pyi", readable)],
                         ids=["vorlix", "readable"])
def test_every_text_signature_matches_its_stub(stub, module):
    # The text signatures come from the extension's declarations; the stubs
    # are written by hand. Names, kinds and defaults must agree.
    checked = 0
    for qualname, params in stub_signatures(stub).items():
        owner, _, name = qualname.rpartition(".")
        cls = getattr(module, owner, None) if owner else module
        if name == "__new__":  # the constructor's signature is the class's own, without cls
            target, params = cls, params[1:]
        else:
            target = getattr(cls, name, None)
        if target is None or getattr(target, "__text_signature__", None) is None:
            continue
        assert runtime_signature(target) == params, qualname
        checked += 1
    assert checked > 20
