"""Display texts of numbers: currency, grouped, abbreviated and percent forms, and format codes.

Amounts are rounded by the standard library's ``decimal`` under the calling
thread's decimal context (half to even at 28 digits unless the caller set
another), starting from the exact value of a float. A value that cannot be
written as an amount raises ``decimal.InvalidOperation``; no amount is ever
shown as a text it does not hold.
"""

import math  # noqa: F401
import operator
from decimal import MIN_ETINY, Decimal, InvalidOperation, getcontext

import numpy as np

from zentrim.core.datetime import DateTime
from zentrim.sdk.engines.helpers.mathematical import float_equals, is_finite

from . import _native

_native.bind_decimal(Decimal)

# Tried in this order; a type that begins with a shorter one stands before it.
FORMAT_TYPES = ["%", "$LN", "$S", "$", "N", "LN", "S", "D", "E", "T"]

# Suffixes by the number of divisions by a thousand.
_PREFIXES = ["", "K", "M", "B", "T", "P"]
_KILO = 1000.0

# What a numeric format type passes to its formatter: the formatter, the
# currency symbol and the group separator.
_NUMERIC_TYPES = {
    "$LN": ("prefix", "$", ""),
    "$S": ("number", "$", " "),
    "$": ("number", "$", ","),
    "N": ("number", "", ","),
    "LN": ("prefix", "", ""),
}

_NAN_CELL = {"value": "NaN", "is_html": False}

_amount_text = _native.amount_text
_ONE = Decimal(1)
# The finest quantum a decimal can carry; no usual context reaches it, so an
# amount asked at more places fails in the rounding, as any amount does that
# the context cannot hold.
_FINEST_EXPONENT = MIN_ETINY
_NUMPY_SCALAR = np.generic

_HTML_ESCAPES = str.maketrans({"&": "&amp;", "<": "&lt;", ">": "&gt;"})


def percent_format(value):
    """``value`` read as a fraction, written as a percentage with two decimals ("12.34%").

    A percentage within 1e-08 of zero is written as zero with its sign; any
    other one whose two decimals would read as zero is written in exponent
    notation ("1.00e-06%") so that it does not pass for nothing.
    """
    percentage = value * 100.0
    out = "%.2f%%" % percentage
    if float_equals(percentage, 0.0):
        return out
    if out == "0.00%" or out == "-0.00%":
        return "%.2e%%" % percentage
    return out


def number_format(value, curr="$", places=2, sep=",", dp="."):
    """An integer, float, numeric text, decimal number or numpy scalar written as an amount.

    A float enters with its exact binary value, which decides rounding ties.
    """
    if isinstance(value, _NUMPY_SCALAR):
        value = value.item()
    number = Decimal(value)
    if currency_format is not _own_currency_format:
        # The module's name is what is called: a replacement takes every amount.
        return currency_format(number, curr=curr, places=places, sep=sep, dp=dp)
    # currency_format with the default sign texts, without a second call
    # for every amount.
    text = _amount_text(number, places, curr, sep, dp, "", "-", "")
    if text.__class__ is str:
        return text
    if text is None:
        return currency_format(number, curr=curr, places=places, sep=sep, dp=dp)
    return _assemble(text[0], places, curr, sep, dp, "", "-", "")


def number_format_prefix(value, curr="$", places=2, sep=",", dp="."):
    """A number scaled down by thousands and written as an amount with its suffix ("$1.23M").

    The suffix is chosen on the unrounded quotient, so 999999 is "$1,000.00K";
    past "P" the number stays in units of 10**15.
    """
    current = value
    index = 0
    while index < 5:
        c_abs = float(abs(current / _KILO))
        if c_abs < 1.0:
            break
        current = current / _KILO
        index += 1
    return number_format(current, curr, places, sep, dp) + _PREFIXES[index]


def currency_format(value, places=2, curr="", sep=",", dp=".", pos="", neg="-", trailneg=""):
    """A decimal number written as money: sign texts, symbol, grouped digits, point, ``places`` fraction digits.

    ``dp`` is written also when ``places`` is 0 or negative (which acts as 0).
    Rounding is ``quantize`` under the calling thread's decimal context; an
    infinity, a not-a-number or an amount too wide for the context's
    precision raises ``decimal.InvalidOperation``.
    """
    # Rounds and, for plain texts and the usual numbers of places, assembles
    # the amount in one step. The rounded number comes back in a 1-tuple when
    # the text is left to the general route; None means an unusual `places`,
    # the value untouched.
    text = _amount_text(value, places, curr, sep, dp, pos, neg, trailneg)
    if text.__class__ is str:
        return text
    if text is None:
        # The quantum first: a `places` that is no integer fails before the
        # value is looked at.
        quantum = _quantum(places)
        rounded = value.quantize(quantum)
    else:
        rounded = text[0]
    return _assemble(rounded, places, curr, sep, dp, pos, neg, trailneg)


_own_currency_format = currency_format


def _quantum(places):
    """Ten to the power of minus ``places``, exact under every decimal context.

    Computed in the caller's context the power could underflow (a small
    ``Emin``) to a quantum of another exponent, and the amount would be
    written with fewer places than asked; only the rounding itself is the
    context's to decide. A negative ``places`` acts as 0.
    """
    try:
        places = operator.index(places)
    except TypeError:
        # No integer: whatever the decimal power makes of it (a TypeError
        # for none, a float or a text).
        return Decimal(10) ** -places
    if places <= 0:
        return _ONE
    return Decimal((0, (1,), max(-places, _FINEST_EXPONENT)))


def _assemble(rounded, places, curr, sep, dp, pos, neg, trailneg):
    """The amount text of a number already rounded to ``places``: the general route."""
    if not rounded.is_finite():
        # Reached by a not-a-number, or by any non-finite value under a
        # context that does not trap the invalid operation: either way there
        # is no amount to show.
        getcontext().flags[InvalidOperation] = True
        raise InvalidOperation([InvalidOperation])
    # The fixed-point text of a number rounded to a whole exponent holds
    # exactly its coefficient digits, grouped by three; the caller's
    # separator and point then take the place of the host's.
    text = format(rounded, ",f")
    negative = rounded.is_signed()
    if negative:
        text = text[1:]
    if places > 0:
        if sep != "," or dp != ".":
            integer, _, fraction = text.partition(".")
            if sep != "," and "," in integer:
                integer = integer.replace(",", sep)
            text = integer + dp + fraction
    else:
        if sep != "," and "," in text:
            text = text.replace(",", sep)
        text += dp
    if negative:
        return neg + curr + text + trailneg
    return pos + curr + text


def _read_format_code(_format):
    """The type ``_format`` begins with (None for none of ``FORMAT_TYPES``), its precision and its decimal point.

    The precision is what remains once every occurrence of the type is
    removed, read as an integer (None when nothing remains, a ``ValueError``
    when it is no integer).
    """
    matched = None
    for format_type in FORMAT_TYPES:
        if _format.startswith(format_type):
            matched = format_type
            break
    if matched is None:
        return None, None, ""

    precision_text = _format.replace(matched, "")
    precision = None
    dec_point = ""
    if precision_text != "":
        precision = int(precision_text)
        # One decimal keeps its point: only a whole-number format drops it.
        dec_point = "." if precision >= 1 else ""
    return matched, precision, dec_point


def _amount_refusal(raw, _format, places, abbreviated=False):
    """Why the amount code ``_format`` could not write ``raw`` at ``places`` decimal places.

    ``abbreviated``: the code writes the number divided by thousands, as
    ``number_format_prefix`` does, and that quotient's whole part is what
    fewer places must fit.
    """
    shown = raw.item() if isinstance(raw, _NUMPY_SCALAR) else raw
    number = shown
    if isinstance(number, str):
        try:
            number = Decimal(number)
        except InvalidOperation:
            return f"Format code {_format!r} writes numbers: {shown!r} is not a number"
    if isinstance(number, float):
        # numpy's narrower floats reach the amount route with their infinities and not-a-numbers.
        number = Decimal(number)
    if isinstance(number, Decimal) and not number.is_finite():
        return f"Format code {_format!r} writes finite numbers: {shown!r} is not one"
    precision = getcontext().prec
    reason = (
        f"Format code {_format!r} cannot write {shown!r}: it needs more than the {precision} "
        "significant digits the decimal context holds"
    )
    if not isinstance(places, int) or places <= 0:
        return reason
    reason += f" at {places} decimal place{'s' if places > 1 else ''}"
    try:
        written = shown
        for _ in range(len(_PREFIXES) - 1 if abbreviated else 0):
            if float(abs(written / _KILO)) < 1.0:
                break
            written = written / _KILO
        whole_digits = Decimal(written).adjusted() + 1
    except (TypeError, ValueError, ArithmeticError):
        return reason
    # Fewer places help only a number whose whole part fits.
    return reason + "; ask for fewer places" if whole_digits <= precision else reason


def format_property(raw, _format):
    """The formatted cell of ``raw`` under the format code ``_format``: ``{"value": ..., "is_html": ...}``.

    A non-finite int or float gives the "NaN" cell before the code is read.
    A code that begins with none of ``FORMAT_TYPES`` leaves ``raw`` unchanged.
    """
    if isinstance(raw, (int, float)) and not is_finite(raw):
        return dict(_NAN_CELL)

    matched, precision, dec_point = _read_format_code(_format)
    if matched is None:
        return {"value": raw, "is_html": False}

    is_html = False
    numeric = _NUMERIC_TYPES.get(matched)
    if numeric is not None:
        formatter, curr, sep = numeric
        try:
            if formatter == "prefix":
                value = number_format_prefix(raw, curr, precision, sep, dec_point)
            else:
                value = number_format(raw, curr, precision, sep, dec_point)
        except TypeError as error:
            if precision is not None:
                raise
            # An amount has no default number of places to fall back on (a
            # replaced currency_format may have one, and is asked first).
            raise TypeError(f"Format code {_format!r} needs its number of places, as in {matched + '2'!r}") from error
        except InvalidOperation as error:
            # The decimal module names only its signal; say which value and why.
            raise InvalidOperation(_amount_refusal(raw, _format, precision, formatter == "prefix")) from error
    elif matched == "%":
        value = percent_format(raw)
    elif matched == "S":
        value = "%s" % raw
    elif matched == "D":
        value = "%s" % DateTime.fromisoformat(raw).force_time("MIDDAY").strftime_pretty(just_date=True)
    elif matched == "E":
        value = "&nbsp;"
        is_html = True
    else:  # "T"
        if not isinstance(raw, str):
            raise TypeError(f'can only concatenate str (not "{type(raw).__name__}") to str')
        value = "<b>" + raw.translate(_HTML_ESCAPES) + "</b>"
        is_html = True
    return {"value": value, "is_html": is_html}
