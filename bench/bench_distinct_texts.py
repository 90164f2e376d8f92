"""``np_unique`` over a million caller texts (ASCII, accented, astral), whose distinct texts it finds
natively so that no text holding a lone surrogate reaches pandas' table of texts, against pandas' ``unique``
(the route before), and over the same texts as a fixed-width array, whose lone surrogates it looks for
before pandas reads them; one thread.

Run from a checkout after a developer build:

    PYTHONPATH=src python bench/bench_distinct_texts.py [--rows N]

Prints the best time of each and their ratios; the answers are checked equal first. Nothing is asserted on
time.
"""

import argparse

import numpy as np
import pandas as pd
from _timing import best

from zentrim.sdk.engines.helpers import algorithms


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=1_000_000)
    rows = parser.parse_args().rows
    rng = np.random.default_rng(57)
    words = {
        "ascii": ["Acme", "Corp", "Holdings", "Banco", "Global"],
        "accented": ["Itaú", "Crédito", "São", "Paraná", "Ação"],
        "astral": ["\U0001f600 up", "down \U0001f4c9", "Itaú"],
    }
    print(
        f"{'texts':<10}{'np_unique':>10}{'pd.unique':>11}{'ratio':>7}"
        f"{'<U np_unique':>14}{'<U pd.unique':>14}{'ratio':>7}"
    )
    for name, pool in words.items():
        column = np.array(pool, dtype=object)[rng.integers(0, len(pool), rows)]
        column = column + np.array([str(i % 1000) for i in range(rows)], dtype=object)
        fixed = column.astype(str)
        assert algorithms.np_unique(column).tolist() == pd.unique(column).tolist()
        assert algorithms.np_unique(fixed).tolist() == pd.unique(fixed).tolist()
        ours, theirs, ours_fixed, theirs_fixed = best(
            lambda c=column: algorithms.np_unique(c),
            lambda c=column: pd.unique(c),
            lambda c=fixed: algorithms.np_unique(c),
            lambda c=fixed: pd.unique(c),
            repeat=5,
        )
        print(
            f"{name:<10}{ours:10.4f}{theirs:11.4f}{ours / theirs:7.2f}"
            f"{ours_fixed:14.4f}{theirs_fixed:14.4f}{ours_fixed / theirs_fixed:7.2f}"
        )


if __name__ == "__main__":
    main()
