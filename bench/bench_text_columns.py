"""Text functions over a pandas text column as a user holds it: the engine through ``solve`` against pandas.

Run from a checkout after a developer build:
PYTHONPATH=src python bench/bench_text_columns.py [rows] [--scripts | --fixed-width]

The column is an object array of company names (1 to 4 words, trailing blanks
on a third of them) with 2% of its cells missing (None), and the same column
with none missing; pandas runs its own ``.str`` call on the same cells (a
Series of objects). Each pair is checked equal first, then timed alternately
(one thread); the minimum and the median of the rounds are printed, and the
ratio engine / pandas of each (below 1 means the engine is faster). Then the
case changes over Cyrillic and Greek names held as fixed-width unicode arrays
(``--scripts`` runs only these), and every character-array function over the
names held as numpy's fixed-width array of them, its reversed view and the
object column, beside pandas' call written back to a list (``--fixed-width``
runs only these). Then (``--fixed-passes`` runs only these) the search, slice,
pattern, CNPJ and split-part functions over the names as numpy's fixed-width
array (and its reversed view) beside the object column and pandas' call, and
the passes alone without ``solve``'s borders. The goals: the fixed-width
column at most 1.2x the object column and at most 1.0x pandas.
"""

import statistics
import sys
import time

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression import Expression

SCRIPTS_ONLY = "--scripts" in sys.argv
FIXED_WIDTH_ONLY = "--fixed-width" in sys.argv
FIXED_PASSES_ONLY = "--fixed-passes" in sys.argv
_ARGS = [arg for arg in sys.argv[1:] if arg not in ("--scripts", "--fixed-width", "--fixed-passes")]
ROWS = int(_ARGS[0]) if _ARGS else 1_000_000
ROUNDS = 7
WORDS = ["Acme", "Corp", "Holdings", "Banco", "Itaú", "Crédito", "Brasil", "Global", "Energia", "S.A.", "Ltda", "Co"]


def names(rng, rows, missing):
    words = rng.integers(1, 5, rows)
    picks = rng.integers(0, len(WORDS), (rows, 4))
    cells = [" ".join(WORDS[p] for p in picks[i, : words[i]]) for i in range(rows)]
    for i in range(0, rows, 3):
        cells[i] += "  "
    column = np.array(cells, dtype=object)
    if missing:
        column[rng.random(rows) < 0.02] = None
    return column


def plain(values):
    """pandas' answers as the engine's: a missing cell as None, numpy scalars as host values."""
    return [None if v is None or (isinstance(v, float) and np.isnan(v)) else v for v in values]


def timed(statements):
    rounds = [[] for _ in statements]
    for _ in range(ROUNDS):
        for times, statement in zip(rounds, statements, strict=True):
            start = time.perf_counter()
            statement()
            times.append(time.perf_counter() - start)
    return [(min(times), statistics.median(times)) for times in rounds]


def pandas_calls(series, c):
    """Each formula and pandas' own call on the same cells."""
    return [
        ("upper(s)", lambda: series.str.upper()),
        ("lower(s)", lambda: series.str.lower()),
        ("strip(s)", lambda: series.str.strip()),
        ("str_len(s)", lambda: series.str.len()),
        ('replace(s, "Corp", "Co")', lambda: series.str.replace("Corp", "Co", regex=False)),
        ('startswith(s, "Acme")', lambda: series.str.startswith("Acme")),
        ('find(s, "Co")', lambda: series.str.find("Co")),
        ("title(s)", lambda: series.str.title()),
        ("zfill(s, 40)", lambda: series.str.zfill(40)),
        ('ljust(s, 40, "*")', lambda: series.str.ljust(40, "*")),
        ('center(s, 40, " ")', lambda: series.str.center(40, " ")),
        ("str_slice(s, 2, 12)", lambda: series.str.slice(2, 12)),
        ('index(s, "")', lambda: series.str.index("")),
        ('rindex(s, "")', lambda: series.str.rindex("")),
        ('match(s, "Acme|Banco")', lambda: series.str.match("Acme|Banco")),
        ('str_concat(s, " - ", c)', lambda: series.fillna("") + " - " + c),
        # The accents dropped: pandas' idiom keeps what is ASCII of the NFKD form, the same texts for these names.
        ("str_normalize(s)", lambda: series.str.normalize("NFKD").str.encode("ascii", "ignore").str.decode("ascii")),
    ]


# Names in Cyrillic and Greek (capital sigma at word ends, accented vowels), each script held as the
# fixed-width unicode array numpy makes of a list of them; pandas works on the same cells as objects.
SCRIPTS = {
    "cyrillic": ["Иван", "Петров", "Сергей", "Ольга", "Москва", "Смирнова", "Дмитрий", "Андреевич", "ООО", "Банк"],
    "greek": ["ΑΘΗΝΑΣ", "Γιώργος", "Παπαδόπουλος", "Νίκος", "Ελένη", "ΟΔΟΣ", "Σπύρος", "Κώστας", "ΑΕ", "Τράπεζα"],
}
CASE_CALLS = [
    ("upper(s)", lambda series: series.str.upper()),
    ("lower(s)", lambda series: series.str.lower()),
    ("title(s)", lambda series: series.str.title()),
]


def script_names(rng, rows, words):
    count = rng.integers(1, 4, rows)
    picks = rng.integers(0, len(words), (rows, 3))
    return np.array([" ".join(words[p] for p in picks[i, : count[i]]) for i in range(rows)])


def fixed_width_scripts(rng, engine):
    for script, words in SCRIPTS.items():
        s = script_names(rng, ROWS, words)
        series = pd.Series(s.astype(object), dtype=object)
        print(f"-- {script} names, one {s.dtype} array")
        for formula, peer in CASE_CALLS:
            run = lambda formula=formula, s=s: engine.solve(formula, {"s": s})  # noqa: E731
            call = lambda peer=peer, series=series: peer(series)  # noqa: E731
            assert run() == call().tolist(), formula
            (e_min, e_med), (p_min, p_med) = timed([run, call])
            print(
                f"{formula:<28} engine {e_min * 1e3:7.1f} / {e_med * 1e3:7.1f}   pandas {p_min * 1e3:7.1f} / "
                f"{p_med * 1e3:7.1f}   ratio {e_min / p_min:5.2f} / {e_med / p_med:5.2f}"
            )


# Every character-array text function, with pandas' own call on the same cells (a Series of objects)
# written back to a list, as ``solve`` answers. pandas has no tab expansion: its ``map`` of the str method.
FIXED_WIDTH_CALLS = [
    ("upper(s)", lambda series: series.str.upper()),
    ("lower(s)", lambda series: series.str.lower()),
    ("swapcase(s)", lambda series: series.str.swapcase()),
    ("title(s)", lambda series: series.str.title()),
    ("capitalize(s)", lambda series: series.str.capitalize()),
    ("strip(s)", lambda series: series.str.strip()),
    ("lstrip(s)", lambda series: series.str.lstrip()),
    ("rstrip(s)", lambda series: series.str.rstrip()),
    ("str_len(s)", lambda series: series.str.len()),
    ('replace(s, "Corp", "Co")', lambda series: series.str.replace("Corp", "Co", regex=False)),
    ('startswith(s, "Acme")', lambda series: series.str.startswith("Acme")),
    ('endswith(s, "S.A.")', lambda series: series.str.endswith("S.A.")),
    ('find(s, "Co")', lambda series: series.str.find("Co")),
    ('rfind(s, "Co")', lambda series: series.str.rfind("Co")),
    ("zfill(s, 40)", lambda series: series.str.zfill(40)),
    ('ljust(s, 40, "*")', lambda series: series.str.ljust(40, "*")),
    ('rjust(s, 40, "*")', lambda series: series.str.rjust(40, "*")),
    ('center(s, 40, " ")', lambda series: series.str.center(40, " ")),
    ("expand_tabs(s)", lambda series: series.map(lambda text: text.expandtabs(4))),
    ("is_alpha(s)", lambda series: series.str.isalpha()),
    ("is_alnum(s)", lambda series: series.str.isalnum()),
    ("is_decimal(s)", lambda series: series.str.isdecimal()),
    ("is_digit(s)", lambda series: series.str.isdigit()),
    ("is_lower(s)", lambda series: series.str.islower()),
    ("is_numeric(s)", lambda series: series.str.isnumeric()),
    ("is_space(s)", lambda series: series.str.isspace()),
    ("is_title(s)", lambda series: series.str.istitle()),
    ("is_upper(s)", lambda series: series.str.isupper()),
]


def fixed_width_names(rng, engine):
    """Each function over the names as numpy's fixed-width array of them, its reversed view and the same
    texts as an object column, all through ``solve``, beside pandas to a list; ratios against the object
    column and against pandas."""
    objects = names(rng, ROWS, False)
    texts = objects.astype(str)
    reversed_texts = np.ascontiguousarray(texts[::-1])[::-1]
    series = pd.Series(objects, dtype=object)
    print(f"-- {texts.dtype} array of names, its reversed view, the object column, pandas to a list")
    print(f"{'':<28} {'<U':>8} {'reversed':>9} {'object':>8} {'pandas':>8}   <U/object  <U/pandas  reversed/object")
    for formula, peer in FIXED_WIDTH_CALLS:
        runs = [
            lambda column=column, formula=formula: engine.solve(formula, {"s": column})
            for column in (texts, reversed_texts, objects)
        ]
        to_list = lambda peer=peer: peer(series).tolist()  # noqa: E731
        want = plain(to_list())
        for run in runs:
            assert run() == want, formula
        (u, _), (r, _), (o, _), (p, _) = timed([*runs, to_list])
        print(
            f"{formula:<28} {u * 1e3:8.1f} {r * 1e3:9.1f} {o * 1e3:8.1f} {p * 1e3:8.1f}   {u / o:9.2f}  {u / p:9.2f}"
            f"  {r / o:15.2f}"
        )
    print("goal: <U at most 1.2x the object column and at most 1.0x pandas (times: min of the rounds, ms)")


# Each formula over the names, and pandas' call on the same cells written back to a list.
PASS_CALLS = [
    ("str_slice(s, -3)", lambda series: series.str.slice(-3).tolist()),
    ("substring(s, 1, 3)", lambda series: series.str.slice(1, 3).tolist()),
    ('index(s, " ")', lambda series: series.str.index(" ").tolist()),
    ('rindex(s, " ")', lambda series: series.str.rindex(" ").tolist()),
    ('match(s, "A.*")', lambda series: series.str.match("A.*").tolist()),
    ('regex(s, "Corp", "replace", "Co")', lambda series: series.str.replace("Corp", "Co", regex=True).tolist()),
    ('regex(s, "[A-Z][a-z]+")', lambda series: plain(series.str.extract("([A-Z][a-z]+)", expand=False).tolist())),
    ('first(split(s, " "))', lambda series: series.str.split(" ").str[0].tolist()),
    ('at(split(s, " "), 1)', lambda series: series.str.split(" ").str[1].tolist()),
    ('last(split(s, " "))', lambda series: series.str.split(" ").str[-1].tolist()),
    ("sanitize_cnpj(n)", lambda series: series.str.replace(r"[./-]", "", regex=True).str.zfill(14).tolist()),
]


def fixed_width_passes(rng, engine):
    """The names as numpy's fixed-width array, its reversed view, an object column and pandas' call."""
    # Two to four words, so that every name holds a blank for index and rindex.
    words = rng.integers(2, 5, ROWS)
    picks = rng.integers(0, len(WORDS), (ROWS, 4))
    texts = [" ".join(WORDS[p] for p in picks[i, : words[i]]) for i in range(ROWS)]
    fixed = np.array(texts)
    digits = rng.integers(0, 10**14, ROWS)
    numbers = [f"{d:014d}" for d in digits.tolist()]
    cnpj = np.array([f"{t[:2]}.{t[2:5]}.{t[5:8]}/{t[8:12]}-{t[12:]}" for t in numbers])
    print(f"-- fixed-width columns: names {fixed.dtype}, CNPJ texts {cnpj.dtype}; times in ms (min / median)")
    for formula, peer in PASS_CALLS:
        column = cnpj if "(n)" in formula else fixed
        reversed_view = np.ascontiguousarray(column[::-1])[::-1]
        objects = column.astype(object)
        series = pd.Series(objects, dtype=object)
        name = "n" if "(n)" in formula else "s"
        calls = [
            lambda formula=formula, name=name, column=column: engine.solve(formula, {name: column}),
            lambda formula=formula, name=name, view=reversed_view: engine.solve(formula, {name: view}),
            lambda formula=formula, name=name, objects=objects: engine.solve(formula, {name: objects}),
            lambda peer=peer, series=series: peer(series),
        ]
        answers = [call() for call in calls]
        assert answers[0] == answers[1] == answers[2] == answers[3], formula
        (u_min, u_med), (v_min, v_med), (o_min, o_med), (p_min, p_med) = timed(calls)
        print(
            f"{formula:<36} <U {u_min * 1e3:7.1f} / {u_med * 1e3:7.1f}   view {v_min * 1e3:7.1f}   "
            f"object {o_min * 1e3:7.1f} / {o_med * 1e3:7.1f}   pandas {p_min * 1e3:7.1f} / {p_med * 1e3:7.1f}   "
            f"<U/object {u_min / o_min:5.2f}   <U/pandas {u_min / p_min:5.2f}"
        )
    fixed_width_alone(fixed, cnpj)


# The functions alone, without solve's borders (whose copy of a fixed-width input the pass does not see).
ALONE = [
    ("str_slice", (-3,)),
    ("substring", (1, 3)),
    ("index", (" ",)),
    ("rindex", (" ",)),
    ("match", ("A.*",)),
    ("regex", ("Corp", "replace", "Co")),
    ("regex", ("[A-Z][a-z]+",)),
]


def fixed_width_alone(fixed, cnpj):
    """Each pass on the fixed-width column against the same texts as objects, the size limit lifted."""
    from zentrim.config import settings
    from zentrim.sdk.engines.expression.functions.base import get_functions

    functions = get_functions()
    saved = settings.ENGINES_EXPRESSION_REPETITION_LIMIT
    settings.ENGINES_EXPRESSION_REPETITION_LIMIT = None
    try:
        print("-- the functions alone (no solve borders), the size limit lifted")
        for name, args in [*ALONE, ("sanitize_cnpj", ())]:
            column = cnpj if name == "sanitize_cnpj" else fixed
            objects = column.astype(object)
            function = functions[name]
            calls = [
                lambda function=function, column=column, args=args: function(column, *args),
                lambda function=function, objects=objects, args=args: function(objects, *args),
            ]
            assert calls[0]().tolist() == calls[1]().tolist(), name
            (u_min, u_med), (o_min, o_med) = timed(calls)
            label = f"{name}{args}"
            print(
                f"{label:<36} <U {u_min * 1e3:7.1f} / {u_med * 1e3:7.1f}   object {o_min * 1e3:7.1f} / "
                f"{o_med * 1e3:7.1f}   <U/object {u_min / o_min:5.2f}"
            )
    finally:
        settings.ENGINES_EXPRESSION_REPETITION_LIMIT = saved


def main():
    rng = np.random.default_rng(7)
    if FIXED_WIDTH_ONLY:
        fixed_width_names(rng, Expression())
        return
    if FIXED_PASSES_ONLY:
        fixed_width_passes(rng, Expression())
        return
    engine = Expression()
    other = np.array([f"ID{i}" for i in range(ROWS)], dtype=object)
    print(f"{ROWS:,} rows; times in ms (min / median), ratio engine / pandas")
    for missing in () if SCRIPTS_ONLY else (True, False):
        s = names(rng, ROWS, missing)
        series = pd.Series(s, dtype=object)
        c = pd.Series(other, dtype=object)
        print(f"-- {'2% missing' if missing else 'no missing cell'}")
        for formula, peer in pandas_calls(series, c):
            run = lambda formula=formula, s=s: engine.solve(formula, {"s": s, "c": other})  # noqa: E731
            got, want = run(), peer()
            want = plain(want.tolist() if hasattr(want, "tolist") else want)
            if formula.startswith(("str_len", "startswith", "find", "index", "rindex")) and missing:
                want = [None if w is None else int(w) for w in want]
            if formula.startswith("match"):
                # A missing cell matches nothing here; pandas leaves it missing.
                want = [w is not None and bool(w) for w in want]
            assert got == want, formula
            (e_min, e_med), (p_min, p_med) = timed([run, peer])
            print(
                f"{formula:<28} engine {e_min * 1e3:7.1f} / {e_med * 1e3:7.1f}   pandas {p_min * 1e3:7.1f} / "
                f"{p_med * 1e3:7.1f}   ratio {e_min / p_min:5.2f} / {e_med / p_med:5.2f}"
            )
    fixed_width_scripts(rng, engine)
    fixed_width_names(rng, engine)
    fixed_width_passes(rng, engine)


if __name__ == "__main__":
    main()
