"""Every text function with one 5,000-character cell among a million short ones, against the same column
without it, and against pandas' own call written back to a list.

Run from a checkout after a developer build:

    PYTHONPATH=src python bench/bench_long_cell.py [--rows N] [--rounds R] [formula ...]

Each formula goes through ``solve`` over an object column of company names ("clean"), over the same column
with one cell replaced by 5,000 characters of the same words ("long"), and over the long column as a list
and with 2% of its cells missing (None). A fixed-width ``<U`` form of the long column is not timed: numpy
itself would make every one of its million cells 5,000 characters wide (20 GB). Where pandas has the
operation, its ``.str`` call over the long column as a Series of objects, written back to a list
(``.tolist()``, since ``solve`` answers a list), is timed beside. The long column's answer is first checked
equal to the clean column's, cell for cell, but for the long cell, and to the list's, and compared with
pandas' (a row notes where pandas' call answers otherwise). The calls take turns in
every round (one thread); the best of the rounds is printed with the ratios long / clean (goal: at most
1.5) and long / pandas. Nothing is asserted on time.
"""

import argparse
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression

WORDS = ["Acme", "Corp", "Holdings", "Banco", "Itaú", "Crédito", "Brasil", "Global", "Energia", "S.A.", "Ltda"]

# Each formula over `s`, and pandas' call over the Series `v` (None where pandas has no such call).
FORMULAS = [
    ("upper(s)", lambda v: v.str.upper()),
    ("lower(s)", lambda v: v.str.lower()),
    ("title(s)", lambda v: v.str.title()),
    ("capitalize(s)", lambda v: v.str.capitalize()),
    ("swapcase(s)", lambda v: v.str.swapcase()),
    ("strip(s)", lambda v: v.str.strip()),
    ("lstrip(s)", lambda v: v.str.lstrip()),
    ("rstrip(s)", lambda v: v.str.rstrip()),
    ("str_len(s)", lambda v: v.str.len()),
    ('replace(s, "a", "4")', lambda v: v.str.replace("a", "4", regex=False)),
    ('find(s, "a")', lambda v: v.str.find("a")),
    ('rfind(s, "a")', lambda v: v.str.rfind("a")),
    ('index(s, " ")', lambda v: v.str.index(" ")),
    ('rindex(s, " ")', lambda v: v.str.rindex(" ")),
    ('startswith(s, "B")', lambda v: v.str.startswith("B")),
    ('endswith(s, "a")', lambda v: v.str.endswith("a")),
    ('has_substring(s, "co")', lambda v: v.str.contains("co", regex=False)),
    ('is_substring(s, "Acme Corp")', None),
    ("center(s, 30)", lambda v: v.str.center(30)),
    ("ljust(s, 30)", lambda v: v.str.ljust(30)),
    ("rjust(s, 30)", lambda v: v.str.rjust(30)),
    ("zfill(s, 30)", lambda v: v.str.zfill(30)),
    ("expand_tabs(s, 4)", lambda v: v.str.expandtabs(4) if hasattr(v.str, "expandtabs") else None),
    ("is_alnum(s)", lambda v: v.str.isalnum()),
    ("is_alpha(s)", lambda v: v.str.isalpha()),
    ("is_decimal(s)", lambda v: v.str.isdecimal()),
    ("is_digit(s)", lambda v: v.str.isdigit()),
    ("is_lower(s)", lambda v: v.str.islower()),
    ("is_numeric(s)", lambda v: v.str.isnumeric()),
    ("is_space(s)", lambda v: v.str.isspace()),
    ("is_title(s)", lambda v: v.str.istitle()),
    ("is_upper(s)", lambda v: v.str.isupper()),
    ('match(s, "B.*")', lambda v: v.str.match("B.*")),
    ('regex(s, "[A-Z][a-z]+")', lambda v: v.str.extract("([A-Z][a-z]+)", expand=False)),
    ('regex(s, "a", "replace", "4")', lambda v: v.str.replace("a", "4", regex=True)),
    ("str_slice(s, -3)", lambda v: v.str[-3:]),
    ("substring(s, 1, 3)", lambda v: v.str[1:3]),
    ('str_concat(s, s, "-")', lambda v: v + "-" + v),
    ("str_normalize(s)", None),
    ('cast_string(s, "-")', lambda v: v.astype(str)),
    ('at(split(s, " "), 1)', lambda v: v.str.split(" ").str[1]),
    ('first(split(s, " "))', lambda v: v.str.split(" ").str[0]),
    ('last(split(s, " "))', lambda v: v.str.split(" ").str[-1]),
    ('to_format(s, "S")', None),
    ("sanitize_cnpj(s)", lambda v: v.str.replace(r"\D", "", regex=True).str.zfill(14)),
    ('normalize_cnpj(s, False, "coerce")', None),
    ('format_cnpj(s, "coerce")', None),
    ("is_valid_cnpj(s)", None),
    ('is_in(s, "Acme Corp")', lambda v: v.isin(["Acme Corp"])),
    ('contains("Acme Corp Holdings", s)', None),
    ('join(s, ",")', None),
    ("drop_nas(s)", None),
]


def columns(rows):
    rng = np.random.default_rng(49)
    picks = rng.integers(0, len(WORDS), size=(rows, 3))
    words = np.array(WORDS, dtype=object)
    clean = words[picks[:, 0]] + " " + words[picks[:, 1]] + " " + words[picks[:, 2]]
    long = clean.copy()
    long[rows // 2] = (" ".join(WORDS) + " ") * 80
    long[rows // 2] = long[rows // 2][:5000]
    missing = long.copy()
    missing[rng.random(rows) < 0.02] = None
    return clean, long, missing


def plain(value):
    """A list with not-a-number as none, for comparing with pandas."""
    cells = value.tolist() if hasattr(value, "tolist") else list(value)
    return [None if isinstance(c, float) and c != c else c for c in cells]


def answer(call, *args):
    """The result, or the error's type and text."""
    try:
        return call(*args)
    except Exception as error:  # noqa: BLE001 - the error is the answer timed
        return (type(error), str(error))


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("formulas", nargs="*")
    options = parser.parse_args()
    clean, long, missing = columns(options.rows)
    as_list = long.tolist()
    series = pd.Series(long, dtype=object)
    engine = Expression()
    middle = options.rows // 2
    print(
        f"{'formula':<36}{'clean':>9}{'long':>9}{'list':>9}{'2% none':>9}{'pandas':>9}"
        f"{'long/clean':>12}{'long/pandas':>12}",
        flush=True,
    )
    for formula, peer in FORMULAS:
        if options.formulas and formula not in options.formulas:
            continue
        calls = {
            "clean": lambda f=formula: engine.solve(f, {"s": clean}),
            "long": lambda f=formula: engine.solve(f, {"s": long}),
            "list": lambda f=formula: engine.solve(f, {"s": as_list}),
            # A missing cell may raise where a text is read (is_in): the error is then what is timed.
            "none": lambda f=formula: answer(engine.solve, f, {"s": missing}),
        }
        try:
            got = calls["long"]()
        except Exception as error:  # noqa: BLE001 - the row says what it raised
            print(f"{formula:<36}{type(error).__name__}: {str(error)[:80]}", flush=True)
            continue
        if isinstance(got, list) and len(got) == options.rows:
            reference = calls["clean"]()
            assert [g for i, g in enumerate(got) if i != middle] == [
                r for i, r in enumerate(reference) if i != middle
            ], formula
            assert calls["list"]() == got, formula
        note = ""
        if peer is not None:
            try:
                peered = peer(series)
            except Exception:  # noqa: BLE001 - no such pandas call here
                peered = None
            # Where pandas' call is not the same operation (its padding of an odd width, its split
            # keeping the long cell whole), the row says so.
            if peered is not None and isinstance(got, list) and plain(peered) != plain(got):
                note = "  (pandas answers otherwise)"
            if peered is not None:
                calls["pandas"] = lambda p=peer: p(series).tolist()
        best = {name: float("inf") for name in calls}
        for _ in range(options.rounds):
            for name, call in calls.items():
                best[name] = min(best[name], timed(call))
        pandas = best.get("pandas")
        peer_time = f"{pandas:9.3f}" if pandas else f"{'-':>9}"
        peer_ratio = f"{best['long'] / pandas:12.2f}" if pandas else f"{'-':>12}"
        print(
            f"{formula:<36}{best['clean']:9.3f}{best['long']:9.3f}{best['list']:9.3f}{best['none']:9.3f}"
            f"{peer_time}{best['long'] / best['clean']:12.2f}{peer_ratio}{note}",
            flush=True,
        )


if __name__ == "__main__":
    main()
