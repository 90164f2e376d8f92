"""The node kinds: the grammar, the native program and ``Eval``'s walk know the same ones, and every
operator the grammar can produce answers alike on the native program (array mode on and off) and on the
walk, over a table of operands of every type a caller hands in; in formulas of two operators and more
over columns (those the array mode runs as one pass), alike with the mode on, at one thread and several,
and off.

The operators are read from the parser's own rules, so that a kind added to the grammar is tried here
without a word changed in this file.
"""

import itertools

import numpy as np
import pytest

from zentrim.sdk.engines.expression import _native, interpreter
from zentrim.sdk.engines.expression.interpreter import Eval, evaluate_expression, parse_expression
from engine_switches import array_mode, thread_count
from comparisons import assert_same_outcome, outcome

# The operands, by input name: scalars of each type, numpy's scalars, and arrays of each element type
# (three cells, so that arrays broadcast with each other).
OPERANDS = {
    "i0": 0,
    "i3": 3,
    "ineg": -2,
    "fl": 2.5,
    "fz": -0.0,
    "fnan": float("nan"),
    "yes": True,
    "no": False,
    "none": None,
    "text": "ab",
    "empty": "",
    "ai": np.array([1, 0, -3]),
    "af": np.array([1.5, -0.0, np.inf]),
    "ab": np.array([True, False, True]),
    "at": np.array(["a", "bc", "a"]),
    "ni": np.int64(2),
    "nf": np.float64(0.5),
    "nb": np.bool_(True),
}


def _terminal_text(parser, name):
    pattern = parser.get_terminal(name).pattern
    assert pattern.type == "str", f"the operator token {name} is a pattern, not a text"
    return pattern.value


def _operator_templates():
    """Each aliased rule of the grammar made only of operands and dropped tokens, as a formula's template
    (``{}`` for each operand) by the kind it makes: the operators, the conditional and the list literal.
    A rule whose kept token is its value (an input, a number, a function's name) is a leaf or a call."""
    parser = interpreter._shared_parser()
    rules_by_origin = {}
    for rule in parser.rules:
        rules_by_origin.setdefault(rule.origin.name, []).append(rule)

    def spell(symbols):
        words = []
        for symbol in symbols:
            if symbol.is_term:
                if not symbol.filter_out:
                    return None
                words.append(_terminal_text(parser, symbol.name))
            elif symbol.name.startswith("_"):
                # A rule lark inlines (a repetition): its first alternative, which does not recurse.
                inner = spell(rules_by_origin[symbol.name][0].expansion)
                if inner is None:
                    return None
                words.append(inner)
            else:
                words.append("{}")
        return " ".join(words)

    templates = {}
    for rule in parser.rules:
        if rule.alias is None or not any(not s.is_term for s in rule.expansion):
            continue
        template = spell(rule.expansion)
        # Kept when it is a formula of its own (not a rule only found inside another, as a call's arguments).
        if template is not None and _parses_as(template.format(*["x"] * template.count("{}")), rule.alias):
            templates.setdefault(str(rule.alias), template)
    return templates


def _parses_as(text, kind):
    try:
        return parse_expression(text).data == kind
    except Exception:  # noqa: BLE001 - a template that does not parse is not a formula
        return False


TEMPLATES = _operator_templates()


def _grammar_kinds():
    return {str(rule.alias) for rule in interpreter._shared_parser().rules if rule.alias is not None}


def test_the_grammar_the_native_program_and_the_walk_know_the_same_kinds():
    native = [name for name, _shape in _native.node_kinds]
    assert len(native) == len(set(native))
    # `arguments` is lark's default rule for an empty argument list: a tree without an alias.
    assert _grammar_kinds() | {"arguments"} == set(native)
    assert interpreter.kinds_known_to_one_route() == (set(), set())


def test_a_kind_only_one_route_knows_is_found():
    class Walk(Eval):
        def dummy_kind(self, tree):
            return None

    assert interpreter.kinds_known_to_one_route(Walk) == (set(), {"dummy_kind"})

    # The walk's methods without one: a class built from a copy of Eval's namespace.
    namespace = {name: value for name, value in vars(Eval).items() if name != "atom_pos"}
    short = type("Short", (interpreter.Interpreter,), namespace)
    assert interpreter.kinds_known_to_one_route(short) == ({"atom_pos"}, set())


def test_the_operators_tried_here_are_those_of_the_grammar():
    shapes = dict(_native.node_kinds)
    operators = {name for name, shape in shapes.items() if shape in ("binary", "unary", "conditional")}
    assert operators <= set(TEMPLATES)
    assert TEMPLATES["within_not_in"] == "{} not in {}"
    assert TEMPLATES["logical_or"] == "{} or {}"


def _inputs():
    return {name: value.copy() if isinstance(value, np.ndarray) else value for name, value in OPERANDS.items()}


def _walk(text):
    return Eval(_inputs()).visit(parse_expression(text))


def _program(text):
    return evaluate_expression(text, _inputs())


@pytest.mark.parametrize("kind", sorted(TEMPLATES))
def test_every_operator_answers_alike_on_both_routes(kind):
    template = TEMPLATES[kind]
    arity = template.count("{}")
    # A conditional's three operands: every test value between two fixed branches, and every pair of
    # branches on each truth value.
    if arity == 3:
        cases = [("i3", test, "at") for test in OPERANDS] + [
            (a, test, b) for a, b in itertools.product(OPERANDS, repeat=2) for test in ("yes", "no")
        ]
    else:
        cases = list(itertools.product(OPERANDS, repeat=arity))
    for names in cases:
        text = template.format(*names)
        want = outcome(_walk, text)
        for on in (True, False):
            with array_mode(on):
                assert_same_outcome(outcome(_program, text), want, (text, on))


# The kinds the array mode runs as one pass. A kind left out of it is checked never to run as one, so
# that a kind given a step without a word here, or one here given none, fails at once.
ARRAY_MODE_KINDS = {
    "add",
    "sub",
    "mul",
    "div",
    "floor_div",
    "mod",
    "comparison_equal",
    "comparison_not_equal",
    "comparison_less_equal",
    "comparison_less_than",
    "comparison_greater_equal",
    "comparison_greater_than",
    "logical_or",
    "logical_and",
    "atom_not",
    "atom_neg",
    "atom_pos",
}

# What the array mode takes: bool, int64 and float64 columns, and plain numbers of the same three types.
# Equal cells, zeros, signs and not-a-number tell apart one operator computed as another.
LEAVES = ["cb", "ci", "cf", "kb", "ki", "kf"]


def _columns(n):
    cells = np.arange(n)
    return {
        "cb": cells % 3 == 1,
        "ci": np.array([2, 0, -3, 7, 2, -1, 5])[cells % 7],
        "cf": np.array([2.0, -0.0, 1.5, np.nan, -3.0, 2.0, np.inf, 0.5])[cells % 8],
        "kb": True,
        "ki": 2,
        "kf": -1.5,
    }


def _fused_formulas(template, leaves):
    """Formulas of two operators and more around the kind's own: nested in itself on either side, and
    beside a subtraction; a unary one over a subtraction and under one."""
    one = template.format
    if template.count("{}") == 1:
        return (
            [f"({one(a)}) - {b}" for a in leaves for b in leaves]
            + [one(f"({a} - {b})") for a in leaves for b in leaves]
            + [one(f"({one(a)})") for a in leaves]
        )
    texts = []
    for k, (a, b) in enumerate(itertools.product(leaves, repeat=2)):
        c = leaves[k % len(leaves)]
        texts += [one(f"({one(a, b)})", c), one(c, f"({one(a, b)})"), f"({one(a, b)}) - {c}"]
    return texts


def _fused_kinds():
    return sorted(kind for kind, shape in _native.node_kinds if shape in ("binary", "unary"))


def _compare_on_and_off(texts, inputs, threads):
    passes = _native.array_mode_passes()
    for text in texts:
        with array_mode(False):
            want = outcome(evaluate_expression, text, inputs)
        for n in threads:
            with array_mode(True), thread_count(n):
                assert_same_outcome(outcome(evaluate_expression, text, inputs), want, (text, n))
    return _native.array_mode_passes() - passes


@pytest.mark.parametrize("kind", _fused_kinds())
def test_every_operator_in_longer_formulas_answers_alike_with_the_array_mode_on_and_off(kind):
    texts = _fused_formulas(TEMPLATES[kind], LEAVES)
    passes = _compare_on_and_off(texts, _columns(11), threads=(1,))
    if kind not in ARRAY_MODE_KINDS:
        assert passes == 0, f"{kind} ran in the array mode: name it in ARRAY_MODE_KINDS"
        return
    # Long enough for two threads to share the cells (whole blocks of 32 * 2048 cells each).
    columns_only = _fused_formulas(TEMPLATES[kind], ["cb", "ci", "cf"])[::2]
    passes += _compare_on_and_off(columns_only, _columns(2 * 32 * 2048 + 5), threads=(1, 4))
    assert passes > 0, f"{kind} never ran in the array mode"


def test_the_kinds_the_array_mode_runs_are_operators_of_the_grammar():
    assert ARRAY_MODE_KINDS <= set(_fused_kinds())
