"""Every text function of the text-cell table over every form of column, against the previous release, numpy and pandas.

Run from a checkout after a developer build:
PYTHONPATH=src python bench/bench_text_forms.py [rows] [--base PATH ...] [--goals-only [--wide-only] | --sweep-only]

The sweep: each text function through ``solve`` over company names held as an
object column, the same with 2% of its cells missing, numpy's fixed-width
array of them, a list, an object column with one 5,000-character cell among
the short ones, and the fixed-width array's strided and reversed views; the
same formulas run by the previous release (``--base``, its ``src``, by
default the folder ``ZENTRIM_BASE`` names) in a second process; ``--base``
given again adds a release, each in a process of its own. The processes take
turns for every round (one thread each, timed by its processor time), their results are checked equal
first, and the ratio this checkout / each release is printed (the goal: none
above 1.1), then the slowest 15 cells against each.

The goals (``--goals-only``): over 1,000,000 names as numpy's fixed-width
array, each function through ``solve`` and called directly (no border copy),
beside numpy's own ``np.strings`` call on the same array written to a list,
the same texts as an object column, and pandas' ``.str`` call to a list; then
a fixed-width column 4,560 characters wide of mostly short cells (20,000 rows;
``--wide-only`` runs only this). A call of numpy's or pandas' that answers
otherwise (their paddings keep a longer text whole) is left out of its ratio.
"""

import json
import os
import subprocess
import sys
import time
import zlib

os.environ.setdefault("OMP_NUM_THREADS", "1")
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

ROUNDS = 9
WORDS = ["Acme", "Corp", "Holdings", "Banco", "Itaú", "Crédito", "Brasil", "Global", "Energia", "S.A.", "Ltda", "Co"]

# (formula, numpy's own call or None, pandas' own call or None).
CALLS = [
    ("upper(s)", "upper", "upper"),
    ("lower(s)", "lower", "lower"),
    ("swapcase(s)", "swapcase", "swapcase"),
    ("title(s)", "title", "title"),
    ("capitalize(s)", "capitalize", "capitalize"),
    ("strip(s)", "strip", "strip"),
    ("lstrip(s)", "lstrip", "lstrip"),
    ("rstrip(s)", "rstrip", "rstrip"),
    ("str_len(s)", "str_len", "len"),
    ('startswith(s, "Acme")', "startswith|Acme", "startswith|Acme"),
    ('endswith(s, "Co")', "endswith|Co", "endswith|Co"),
    ("is_alpha(s)", "isalpha", "isalpha"),
    ("is_alnum(s)", "isalnum", "isalnum"),
    ("is_decimal(s)", "isdecimal", "isdecimal"),
    ("is_digit(s)", "isdigit", "isdigit"),
    ("is_lower(s)", "islower", "islower"),
    ("is_numeric(s)", "isnumeric", "isnumeric"),
    ("is_space(s)", "isspace", "isspace"),
    ("is_title(s)", "istitle", "istitle"),
    ("is_upper(s)", "isupper", "isupper"),
    ('find(s, "Corp")', "find|Corp", "find|Corp"),
    ('rfind(s, "o")', "rfind|o", "rfind|o"),
    ('replace(s, "Corp", "Co")', "replace|Corp|Co", None),
    ("cast_string(s)", None, None),
    ("zfill(s, 40)", "zfill|40", "zfill|40"),
    ('ljust(s, 40, "*")', "ljust|40|*", "ljust|40|*"),
    ('rjust(s, 40, "*")', "rjust|40|*", "rjust|40|*"),
    ('center(s, 40, "*")', "center|40|*", "center|40|*"),
    ("expand_tabs(s, 4)", "expandtabs|4", None),
]
FORMS = ["object", "object, 2% missing", "<U", "list", "one long cell", "<U every other", "<U reversed"]


def names(rows, seed=1):
    rng = np.random.default_rng(seed)
    words = rng.integers(1, 5, rows)
    picks = rng.integers(0, len(WORDS), (rows, 4))
    cells = [" ".join(WORDS[p] for p in picks[i, : words[i]]) for i in range(rows)]
    for i in range(0, rows, 3):
        cells[i] += "  "
    return cells


def form(name, cells):
    if name == "object":
        return np.array(cells, dtype=object)
    if name == "object, 2% missing":
        column = np.array(cells, dtype=object)
        column[np.random.default_rng(2).random(len(cells)) < 0.02] = None
        return column
    if name == "<U":
        return np.array(cells)
    if name == "list":
        return list(cells)
    if name == "one long cell":
        column = np.array(cells, dtype=object)
        column[len(cells) // 2] = "Acme " * 1000
        return column
    if name == "<U every other":
        return np.array(cells + cells)[::2]
    return np.array(cells)[::-1]


def digest(value):
    """A short fingerprint of an answer, its values and their types (numpy's scalars show in their repr)."""
    return zlib.crc32(repr(value).encode("utf-8", "surrogatepass"))


def worker(rows):
    """Times one call at a time as the parent asks: "formula<TAB>form" in, "seconds<TAB>digest" out."""
    from zentrim.sdk.engines.expression import Expression

    engine = Expression()
    cells = names(rows)
    columns = {name: form(name, cells) for name in FORMS}
    for line in sys.stdin:
        formula, name = line.rstrip("\n").split("\t")
        inputs = {"s": columns[name]}
        # The solving thread's own processor time: the other engineers' load on a shared machine falls out.
        start = time.thread_time()
        answer = engine.solve(formula, inputs)
        took = time.thread_time() - start
        print(f"{took}\t{digest(answer)}", flush=True)


def sweep(rows, bases):
    here = os.path.dirname(os.path.abspath(__file__))
    src = os.path.join(os.path.dirname(here), "src")
    script = os.path.abspath(__file__)
    env = dict(os.environ)
    workers = []
    for path in (src, *bases):
        env["PYTHONPATH"] = path
        workers.append(
            subprocess.Popen(
                [sys.executable, script, str(rows), "--worker"],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                text=True,
                env=dict(env),
            )
        )

    def ask(process, formula, name):
        process.stdin.write(f"{formula}\t{name}\n")
        process.stdin.flush()
        took, fingerprint = process.stdout.readline().split("\t")
        return float(took), int(fingerprint)

    against = ", ".join(bases)
    print(f"-- the sweep, {rows} rows: this checkout / each previous release ({against}), best of {ROUNDS}")
    print(f"{'formula':<26}" + "".join(f"{name:>20}" for name in FORMS))
    worst = [[] for _ in bases]
    for formula, _, _ in CALLS:
        cells = []
        for name in FORMS:
            best = [float("inf")] * len(workers)
            fingerprints = {ask(process, formula, name)[1] for process in workers}
            assert len(fingerprints) == 1, (formula, name)
            for _ in range(ROUNDS):
                for i, process in enumerate(workers):
                    best[i] = min(best[i], ask(process, formula, name)[0])
            ratios = [best[0] / theirs for theirs in best[1:]]
            cells.append("/".join(f"{ratio:.2f}" for ratio in ratios))
            for i, ratio in enumerate(ratios):
                worst[i].append((ratio, formula, name))
        print(f"{formula:<26}" + "".join(f"{cell:>20}" for cell in cells), flush=True)
    for process in workers:
        process.stdin.close()
        process.wait()
    for base, cells in zip(bases, worst, strict=True):
        cells.sort(reverse=True)
        print(f"slowest against {base}:", ", ".join(f"{f} over {n} {r:.2f}" for r, f, n in cells[:15]))


def goals(rows):
    import pandas as pd
    from _timing import best

    from zentrim.sdk.engines.expression import Expression
    from zentrim.sdk.engines.expression.functions.base import get_functions

    engine = Expression()
    functions = get_functions()

    def numpy_call(spec):
        if spec is None:
            return None
        name, *args = spec.split("|")
        args = [int(a) if a.isdigit() else a for a in args]
        return lambda column: getattr(np.strings, name)(column, *args).tolist()

    def pandas_call(spec):
        if spec is None:
            return None
        name, *args = spec.split("|")
        args = [int(a) if a.isdigit() else a for a in args]
        return lambda series: getattr(series.str, name)(*args).tolist()

    def direct_call(formula):
        name, _, rest = formula.partition("(")
        args = json.loads(f"[{rest[:-1].partition(',')[2]}]") if "," in rest else []
        return lambda column: functions[name](column, *args).tolist()

    sections = [
        (f"{rows} names as numpy's fixed-width array", names(rows)),
        ("20,000 mostly short names in a column 4,560 characters wide", names(20_000)[:-1] + ["Acme " * 912]),
    ]
    if "--wide-only" in sys.argv:
        sections = sections[1:]
    for title, cells in sections:
        u = np.array(cells)
        o = np.array(cells, dtype=object)
        series = pd.Series(o, dtype=object)
        print(f"-- {title} ({u.dtype}): ratios to numpy's own call written to a list, the object column, pandas")
        print(f"{'formula':<26}{'solve/numpy':>12}{'direct/numpy':>13}{'solve/object':>13}{'solve/pandas':>13}")
        for formula, np_spec, pd_spec in CALLS:
            direct, on_numpy, on_pandas = direct_call(formula), numpy_call(np_spec), pandas_call(pd_spec)
            statements = [
                lambda formula=formula, u=u: engine.solve(formula, {"s": u}),
                lambda call=direct, u=u: call(u),
                lambda formula=formula, o=o: engine.solve(formula, {"s": o}),
            ]
            answer = statements[0]()
            assert answer == statements[1]() == statements[2](), formula
            # numpy's and pandas' paddings keep a longer text whole where the engine cuts it to the
            # width asked: a call that answers otherwise is not timed against.
            if np_spec and on_numpy(u) != answer:
                np_spec = None
            if pd_spec and on_pandas(series) != answer:
                pd_spec = None
            if np_spec:
                statements.append(lambda call=on_numpy, u=u: call(u))
            if pd_spec:
                statements.append(lambda call=on_pandas, series=series: call(series))
            times = best(*statements, repeat=ROUNDS)
            at_numpy = times[3] if np_spec else float("nan")
            at_pandas = times[-1] if pd_spec else float("nan")
            print(
                f"{formula:<26}{times[0] / at_numpy:>12.2f}{times[1] / at_numpy:>13.2f}{times[0] / times[2]:>13.2f}"
                f"{times[0] / at_pandas:>13.2f}",
                flush=True,
            )


def main():
    bases = [sys.argv[i + 1] for i, arg in enumerate(sys.argv[:-1]) if arg == "--base"]
    args = [arg for arg in sys.argv[1:] if not arg.startswith("--") and arg not in bases]
    rows = int(args[0]) if args else 200_000
    if "--worker" in sys.argv:
        worker(rows)
        return
    if "--goals-only" not in sys.argv:
        if not bases:
            import _timing

            bases = [_timing.previous_release()]
        sweep(rows, bases)
    if "--sweep-only" not in sys.argv:
        goals(max(rows, 1_000_000) if not args else rows)


if __name__ == "__main__":
    main()
