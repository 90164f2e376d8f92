"""Writes the formula parser's tables, built once here, for the package to load.

Run by the build: ``python serialize_parser.py GRAMMAR_PY OUTPUT``. The
grammar module is read as a file (the package cannot be imported before its
extensions are built). The first line of the output is the key that the
loader compares with its own grammar and lark version; lark's own
serialisation follows.
"""

import sys
import zlib

from lark import Lark, __version__ as lark_version


def key(grammar: str) -> bytes:
    return f"{lark_version} {zlib.crc32(grammar.encode()):08x} {len(grammar)}\n".encode()


def main(grammar_path: str, output: str) -> None:
    namespace: dict = {}
    with open(grammar_path, encoding="utf-8") as source:
        exec(compile(source.read(), grammar_path, "exec"), namespace)
    grammar = namespace["EXPRESSION_GRAMMAR"]
    parser = Lark(grammar, parser="lalr")
    with open(output, "wb") as out:
        out.write(key(grammar))
        parser.save(out)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
