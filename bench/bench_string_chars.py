"""Side-by-side timings of character-array formulas against the same work written by hand.

Run from a checkout after a developer build:  PYTHONPATH=src python bench/bench_string_chars.py
Each formula runs through ``evaluate_expression`` over 100,000 texts; the other side is a Python
loop of the ``str`` method (over a ready list of the texts, and over the array's ``tolist()``), or
numpy's character-array routine on the same data. A ratio is the
other side's time over the formula's: above 1 means the formula is faster. Results are checked
equal before anything is timed.
"""

import random

import numpy as np

from zentrim.sdk.engines.expression.interpreter import evaluate_expression

from _timing import side_by_side

COUNT = 100_000


def make_texts(count, seed=20261216):
    rng = random.Random(seed)
    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 çãé"
    pads = ["", " ", "  ", "\t", "\n "]
    return [
        rng.choice(pads) + "".join(rng.choice(letters) for _ in range(rng.randint(3, 24))) + rng.choice(pads)
        for _ in range(count)
    ]


def report(label, other_label, t_other, t_formula):
    print(
        f"{label:<28}{other_label:<26} {t_other * 1e3:8.1f} ms   formula {t_formula * 1e3:8.1f} ms   "
        f"ratio {t_other / t_formula:5.2f}"
    )


def main():
    texts = make_texts(COUNT)
    unicode_array = np.array(texts)
    object_array = np.array(texts, dtype=object)
    methods = {"upper": str.upper, "strip": str.strip, "str_len": len}
    routines = {"upper": np.char.upper, "strip": np.char.strip, "str_len": np.char.str_len}

    print(f"{COUNT:,} texts, widest {unicode_array.dtype}")
    for name, method in methods.items():
        formula = f"{name}(x)"
        routine = routines[name]
        for data_label, data in [("unicode array", unicode_array), ("object array", object_array)]:
            ours = evaluate_expression(formula, {"x": data})
            loop = [method(text) for text in texts]
            by_numpy = routine(data.astype(str) if data.dtype == object else data)
            assert ours.tolist() == loop == by_numpy.tolist(), name
            assert ours.dtype == by_numpy.dtype, (ours.dtype, by_numpy.dtype)

            def run_formula(data=data, formula=formula):
                return evaluate_expression(formula, {"x": data})

            def run_loop(method=method, texts=texts):
                return [method(text) for text in texts]

            # The same loop fed from the array the formula gets, as a user holding it would write it.
            def run_loop_on_array(data=data, method=method):
                return [method(text) for text in data.tolist()]

            if data.dtype == object:
                # numpy's routines take no object array: the text conversion is part of the work.
                def run_numpy(data=data, routine=routine):
                    return routine(data.astype(str))

                numpy_label = "numpy (astype + routine)"
            else:

                def run_numpy(data=data, routine=routine):
                    return routine(data)

                numpy_label = "numpy routine"

            label = f"{formula} {data_label}"
            report(label, "Python loop over a list", *side_by_side(run_loop, run_formula))
            report(label, "Python loop over .tolist()", *side_by_side(run_loop_on_array, run_formula))
            report(label, numpy_label, *side_by_side(run_numpy, run_formula))


def ticker_rows():
    # The character-array rows of the text family's goals: numpy's own routine
    # on the same unicode array.
    data = np.array([f"  Ticker {i} Brasil  " for i in range(COUNT)])
    print(f"{COUNT:,} ticker texts, {data.dtype}")
    for name, routine in [("upper", np.strings.upper), ("str_len", np.strings.str_len), ("strip", np.strings.strip)]:
        formula = f"{name}(x)"
        ours = evaluate_expression(formula, {"x": data})
        theirs = routine(data)
        assert ours.dtype == theirs.dtype and ours.tolist() == theirs.tolist(), name

        def run_formula(formula=formula):
            return evaluate_expression(formula, {"x": data})

        def run_numpy(routine=routine):
            return routine(data)

        report(f"{formula} tickers", "numpy routine", *side_by_side(run_numpy, run_formula))


if __name__ == "__main__":
    main()
    ticker_rows()
