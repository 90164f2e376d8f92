"""ISIN and CNPJ checks over text arrays, and membership of a text array in another.

Side by side in one run: the formula functions against what a user would
otherwise write (a Python loop of the same check, numpy's isin); results are
compared before anything is timed; ratios are printed.
"""

import random
import string
import timeit

import numpy as np

from zentrim.sdk.engines.expression.functions import logic, miscellaneous

ROUNDS = 5
ALPHANUMERIC = string.ascii_uppercase + string.digits


def plain_isin(code, check_digit=True):
    """The ISIN check written in plain Python."""
    if not isinstance(code, str) or len(code) != 12:
        return False
    if not (code[0] in string.ascii_uppercase and code[1] in string.ascii_uppercase and code[11] in string.digits):
        return False
    if any(c not in ALPHANUMERIC for c in code[2:11]):
        return False
    if not check_digit:
        return True
    digits = "".join(str(int(c, 36)) for c in code[:11])
    total = 0
    for i, c in enumerate(reversed(digits)):
        d = int(c)
        if i % 2 == 0:
            d = d * 2 - 9 if d > 4 else d * 2
        total += d
    return (10 - total % 10) % 10 == int(code[11])


def plain_cnpj(number, check_dv=True):
    """The CNPJ check written in plain Python."""
    if not isinstance(number, str) or len(number) != 14:
        return False
    if any(c not in ALPHANUMERIC for c in number[:12]) or any(c not in string.digits for c in number[12:]):
        return False
    if not check_dv:
        return True
    values = [ord(c) - 48 for c in number[:12]]
    for weights in ([5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2], [6, 5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2]):
        r = sum(v * w for v, w in zip(values, weights, strict=True)) % 11
        values.append(0 if r < 2 else 11 - r)
    return values[12:] == [int(number[12]), int(number[13])]


def best(func, number=1):
    return min(timeit.repeat(func, number=number, repeat=ROUNDS)) / number


def isin_codes(rng, count):
    codes = []
    for _ in range(count):
        body = "".join(rng.choice(string.ascii_uppercase) for _ in range(2))
        body += "".join(rng.choice(ALPHANUMERIC) for _ in range(9))
        codes.append(body + str(rng.randrange(10)))
    return np.array(codes)


def cnpj_numbers(rng, count):
    return np.array(
        ["".join(rng.choice(ALPHANUMERIC) for _ in range(12)) + str(rng.randrange(100)).zfill(2) for _ in range(count)]
    )


def main():
    rng = random.Random(14)

    codes = isin_codes(rng, 100_000)
    native = miscellaneous.func_is_valid_isin(codes)
    assert native.tolist() == [plain_isin(c) for c in codes.tolist()]
    assert native.any() and not native.all()
    t_native = best(lambda: miscellaneous.func_is_valid_isin(codes))
    t_plain = best(lambda: [plain_isin(c) for c in codes.tolist()])
    print(f"is_valid_isin, {len(codes):,} texts")
    print(f"  formula function:        {t_native * 1e3:9.2f} ms")
    print(f"  plain Python loop:       {t_plain * 1e3:9.2f} ms")
    print(f"  ratio loop / function:   {t_plain / t_native:9.1f}x")

    numbers = cnpj_numbers(rng, 100_000)
    native = miscellaneous.func_is_valid_cnpj(numbers, True)
    assert native.tolist() == [plain_cnpj(n) for n in numbers.tolist()]
    assert native.any() and not native.all()
    t_native = best(lambda: miscellaneous.func_is_valid_cnpj(numbers, True))
    t_plain = best(lambda: [plain_cnpj(n) for n in numbers.tolist()])
    print(f"is_valid_cnpj with check digits, {len(numbers):,} texts")
    print(f"  formula function:        {t_native * 1e3:9.2f} ms")
    print(f"  plain Python loop:       {t_plain * 1e3:9.2f} ms")
    print(f"  ratio loop / function:   {t_plain / t_native:9.1f}x")

    pool = ["".join(rng.choice(string.ascii_lowercase) for _ in range(rng.randint(3, 10))) for _ in range(2_000)]
    x = np.array([rng.choice(pool) for _ in range(1_000_000)])
    values = np.array(pool[::20])
    native = logic.func_is_in(x, values)
    assert native.dtype == bool and np.array_equal(native, np.isin(x, values))
    t_native = best(lambda: logic.func_is_in(x, values), number=1)
    t_numpy = best(lambda: np.isin(x, values), number=1)
    print(f"is_in, {len(x):,} texts against {len(values):,}")
    print(f"  formula function:        {t_native * 1e3:9.2f} ms")
    print(f"  np.isin:                 {t_numpy * 1e3:9.2f} ms")
    print(f"  ratio function / isin:   {t_native / t_numpy:9.2f}x")


if __name__ == "__main__":
    main()
