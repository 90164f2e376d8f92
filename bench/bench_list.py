"""Side-by-side timings of the list functions against what a user would otherwise write.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_list.py
Prints one ratio per case (peer time / list function time; above 1 means the list function is faster).
Targets: group_by at least 2x pandas, shift and trim within 1.2x of numpy by hand (ratio >= 0.83),
apply at least 2x a Python loop.

The formula rows of group_by print the other way round, our time over pandas' (below 1 means the
formula is faster): the formula `group_by(g, v, "sum")` over 1e6 rows whose labels are random
integers written as texts, against pandas' `groupby(sort=False).sum()`. Targets: at most 0.5x with
1e3 labels and at most 0.7x with 1e5; the sweep over 1e3 to 5e5 labels shows the cost per row,
which should stay flat.
"""

import numpy as np
import pandas as pd

from zentrim.sdk.engines.expression.functions import list as lf
from zentrim.sdk.engines.expression.functions.base import get_functions
from zentrim.sdk.engines.expression.interpreter import evaluate_expression

from _timing import side_by_side


def report(label, peer_label, t_peer, t_ours):
    print(
        f"{label:<40}{peer_label:<16} {t_peer * 1e3:8.2f} ms   list {t_ours * 1e3:8.2f} ms   "
        f"ratio {t_peer / t_ours:5.2f}"
    )


def shift_by_hand(values, window, fill):
    result = np.empty_like(values)
    if window > 0:
        result[:window] = fill
        result[window:] = values[:-window]
    else:
        result[window:] = fill
        result[:window] = values[-window:]
    return result


def trim_by_hand(values, value):
    differs = values != value
    front = np.argmax(differs)
    back = np.argmax(values[::-1] != value)
    return values[front : len(values) - back]


def group_by_formula_rows():
    """The formula against pandas over more and more labels: ratios and the cost per row."""
    rng = np.random.default_rng(11)
    rows = 1_000_000
    values = rng.normal(size=rows)
    series = pd.Series(values)
    formula = 'group_by(g, v, "sum")'
    targets = {1_000: 0.5, 100_000: 0.7}
    print(f"{'group_by formula, 1e6 rows':<40}{'labels':>8}{'pandas':>11}{'formula':>11}{'ns/row':>9}   formula/pandas")
    for label_count in (1_000, 10_000, 100_000, 500_000):
        labels = rng.integers(0, label_count, rows).astype(str)
        inputs = {"g": labels, "v": values}
        ours = evaluate_expression(formula, inputs)
        peer = series.groupby(labels, sort=False).sum().to_numpy()
        assert len(ours) == len(peer) and np.allclose(ours, peer, rtol=1e-12, atol=1e-9)
        t_peer, t_ours = side_by_side(
            lambda labels=labels: series.groupby(labels, sort=False).sum(),
            lambda inputs=inputs: evaluate_expression(formula, inputs),
        )
        target = f" (target <= {targets[label_count]})" if label_count in targets else ""
        print(
            f"{'':<40}{label_count:>8}{t_peer * 1e3:8.1f} ms{t_ours * 1e3:8.1f} ms{t_ours / rows * 1e9:9.1f}"
            f"   {t_ours / t_peer:5.2f}{target}"
        )


def main():
    group_by_formula_rows()
    rng = np.random.default_rng(7)

    # group_by: 1,000,000 rows, 1,000 text labels.
    names = np.array([f"label-{i:04d}" for i in range(1000)])
    labels = names[rng.integers(0, 1000, 1_000_000)]
    values = rng.normal(size=1_000_000)
    series = pd.Series(values)
    ours = lf.func_group_by(labels, values, "sum")
    first_seen = pd.unique(labels)
    peer = series.groupby(labels, sort=False).sum()
    assert np.allclose(ours, peer.loc[first_seen].to_numpy(), rtol=1e-12, atol=1e-9)
    t_peer, t_ours = side_by_side(
        lambda: series.groupby(labels, sort=False).sum(), lambda: lf.func_group_by(labels, values, "sum")
    )
    report("group_by sum, 1e6 rows, 1000 labels", "pandas groupby", t_peer, t_ours)

    # shift: 1,000,000 floats, a float fill (the element type is kept).
    floats = rng.normal(size=1_000_000)
    for window in (3, -3):
        assert np.array_equal(lf.func_shift(floats, window, 0.0), shift_by_hand(floats, window, 0.0))
        t_peer, t_ours = side_by_side(
            lambda window=window: shift_by_hand(floats, window, 0.0),
            lambda window=window: lf.func_shift(floats, window, 0.0),
            number=5,
        )
        report(f"shift by {window}, 1e6 floats", "numpy by hand", t_peer, t_ours)

    # trim: 1,000,000 floats with runs of zeros at both ends.
    padded = np.concatenate([np.zeros(1000), floats, np.zeros(1000)])
    assert np.array_equal(lf.func_trim(padded, "fb", 0.0), trim_by_hand(padded, 0.0))
    t_peer, t_ours = side_by_side(lambda: trim_by_hand(padded, 0.0), lambda: lf.func_trim(padded, "fb", 0.0), number=5)
    report("trim fb 0.0, 1e6 floats", "numpy by hand", t_peer, t_ours)

    # apply: 100,000 cells through a registered function by name.
    function_name = "abs" if "abs" in get_functions() else "len"
    cells = rng.normal(size=100_000) if function_name == "abs" else np.array(["ab", "cde"] * 50_000)
    function = get_functions()[function_name]

    def python_loop():
        return np.array([function(cell) for cell in cells])

    assert np.array_equal(lf.func_apply(cells, function_name), python_loop())
    t_peer, t_ours = side_by_side(python_loop, lambda: lf.func_apply(cells, function_name))
    report(f"apply {function_name!r}, 1e5 cells", "Python loop", t_peer, t_ours)

    # at over an array of sub-arrays (what apply(split(...), "at", i) walks).
    words = np.empty(100_000, dtype=object)
    for i in range(len(words)):
        words[i] = np.array(["w"] * (1 + i % 4))

    def at_loop():
        out = []
        for cell in words:
            try:
                out.append(cell[int(2)])
            except Exception:
                out.append(None)
        return np.array(out)

    assert lf.func_at(words, 2).tolist() == at_loop().tolist()
    t_peer, t_ours = side_by_side(at_loop, lambda: lf.func_at(words, 2))
    report("at 2 over 1e5 sub-arrays", "Python loop", t_peer, t_ours)


if __name__ == "__main__":
    main()
