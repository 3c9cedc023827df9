"""Reads named constants from the C++ headers, so that the benchmarks use the values the build
was made with instead of copies that could drift.

Understood: `constexpr` declarations (at namespace scope or `static` in a class) of an integer,
a character or a `std::chrono` duration, initialised with `= expression` or `{expression}`,
where the expression is made of literals, other such constants and + - * / ( ). A duration is
given in seconds. A name that is defined nowhere, defined twice or has a value beyond this is
an error that names the constant and the headers searched: the benchmarks never guess.
"""

import ast
import re
from pathlib import Path

_DECLARATION = re.compile(
    r"\bconstexpr\s+(?P<type>[\w:]+(?:<[^;{=]*?>)?)\s+(?P<name>\w+)\s*"
    r"(?:=\s*(?P<assigned>[^;]+?)|\{(?P<braced>[^;{}]*)\})\s*;")

_SECONDS_PER_UNIT = {
    "std::chrono::nanoseconds": 1e-9,
    "std::chrono::microseconds": 1e-6,
    "std::chrono::milliseconds": 1e-3,
    "std::chrono::seconds": 1.0,
    "std::chrono::minutes": 60.0,
}


class ConstantError(Exception):
    pass


def _without_comments(text):
    text = re.sub(r"/\*.*?\*/", " ", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def _declarations(header):
    """(name, type, expression) of every constexpr value in one header."""
    text = _without_comments(header.read_text())
    for match in _DECLARATION.finditer(text):
        expression = match.group("assigned") or match.group("braced")
        if expression is not None and expression.strip():
            yield match.group("name"), match.group("type"), expression.strip()


def _python_expression(expression):
    expression = re.sub(r"'(\\?.)'", lambda m: str(ord(ast.literal_eval(m.group(0)))), expression)
    expression = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)[uUlL]+\b", r"\1", expression)
    # A qualified name (CSerialPort::kBaudRate, a namespace) is looked up by its last part.
    return re.sub(r"\b(?:\w+::)+(\w+)", r"\1", expression)


class CppConstants:
    """The constexpr values of every header under the given folders of a source tree."""

    def __init__(self, source_dir, folders):
        self.source_dir = Path(source_dir)
        self.headers = sorted(header for folder in folders
                              for header in (self.source_dir / folder).glob("**/*.h"))
        self._found = {}
        for header in self.headers:
            for name, type_name, expression in _declarations(header):
                self._found.setdefault(name, []).append((header, type_name, expression))
        self._values = {}

    def _where(self):
        return ", ".join(str(h.relative_to(self.source_dir)) for h in self.headers) or "no headers"

    def __getitem__(self, name):
        if name not in self._values:
            self._values[name] = self._evaluate(name, ())
        return self._values[name]

    def _evaluate(self, name, pending):
        definitions = self._found.get(name, [])
        if not definitions:
            raise ConstantError(f"the constant {name} is defined in none of: {self._where()}")
        if len(definitions) > 1:
            places = ", ".join(str(h.relative_to(self.source_dir)) for h, _, _ in definitions)
            raise ConstantError(f"the constant {name} is defined more than once: {places}")
        if name in pending:
            raise ConstantError(f"the constant {name} is defined through itself")
        header, type_name, expression = definitions[0]
        where = f"{name} in {header.relative_to(self.source_dir)} ({expression!r})"
        try:
            tree = ast.parse(_python_expression(expression), mode="eval")
        except SyntaxError:
            raise ConstantError(f"cannot read the value of {where}") from None
        value = self._reduce(tree.body, where, (*pending, name))
        if type_name.startswith("std::chrono::"):
            if type_name not in _SECONDS_PER_UNIT:
                raise ConstantError(f"unknown duration type {type_name} of {where}")
            return value * _SECONDS_PER_UNIT[type_name]
        return value

    def _reduce(self, node, where, pending):
        if isinstance(node, ast.Constant) and isinstance(node.value, int):
            return node.value
        if isinstance(node, ast.Name):
            return self._evaluate(node.id, pending)
        if isinstance(node, ast.UnaryOp) and isinstance(node.op, ast.USub):
            return -self._reduce(node.operand, where, pending)
        if isinstance(node, ast.BinOp):
            left = self._reduce(node.left, where, pending)
            right = self._reduce(node.right, where, pending)
            if isinstance(node.op, ast.Add):
                return left + right
            if isinstance(node.op, ast.Sub):
                return left - right
            if isinstance(node.op, ast.Mult):
                return left * right
            if isinstance(node.op, (ast.Div, ast.FloorDiv)) and right != 0:
                quotient = abs(left) // abs(right)  # C++ rounds toward zero
                return quotient if (left < 0) == (right < 0) else -quotient
        raise ConstantError(f"cannot read the value of {where}")
