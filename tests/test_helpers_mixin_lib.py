import math
import sys
import threading

import numpy as np
import pytest

from zentrim.sdk.engines.helpers.mixin_lib import AttribMixin, MappingMixin, ReprMixin, ToDictMixin


def make(cls, **attributes):
    obj = cls.__new__(cls)
    for name, value in attributes.items():
        setattr(obj, name, value)
    return obj


class Exportable(ToDictMixin):
    pass


class Plain:
    pass


def ex(**attributes):
    return make(Exportable, **attributes)


# ---------------------------------------------------------------- ToDictMixin
@pytest.mark.parametrize(
    "build, expected",
    [
        (lambda: ex(a=1, b="test"), {"a": 1, "b": "test"}),
        (lambda: ex(a=ex(x=10, y=20), b=5), {"a": {"x": 10, "y": 20}, "b": 5}),
        (
            lambda: ex(a=[ex(x=1, y=2), ex(x=3, y=4)], b="foo"),
            {"a": [{"x": 1, "y": 2}, {"x": 3, "y": 4}], "b": "foo"},
        ),
        (lambda: ex(a={"key": ex(x=7, y=8)}, b=0), {"a": {"key": {"x": 7, "y": 8}}, "b": 0}),
        (lambda: ex(a=make(Plain, foo=123, bar="baz"), b=42), {"a": {"foo": 123, "bar": "baz"}, "b": 42}),
        (lambda: ex(a=42, b=[1, 2, 3]), {"a": 42, "b": [1, 2, 3]}),
        (lambda: ex(a=None, b=[]), {"a": None, "b": []}),
        (
            lambda: ex(a=ex(x=1, y=ex(x=2, y=3)), b="deep"),
            {"a": {"x": 1, "y": {"x": 2, "y": 3}}, "b": "deep"},
        ),
        (lambda: ex(), {}),
        (lambda: ex(_hidden=1, __dunder=2), {"_hidden": 1, "__dunder": 2}),
        (lambda: ex(a=[[1, ex(x=1)]]), {"a": [[1, {"x": 1}]]}),
        (lambda: ex(a={1: "one", (2, 3): ex(z=0)}), {"a": {1: "one", (2, 3): {"z": 0}}}),
        (lambda: ex(a=make(Plain, _p=1, q=[make(Plain, r=2)])), {"a": {"_p": 1, "q": [{"r": 2}]}}),
    ],
)
def test_to_dict_table(build, expected):
    result = build().to_dict()
    assert result == expected
    assert type(result) is dict


def test_to_dict_set_becomes_a_list_in_any_order():
    result = ex(a={ex(x=1, y=2), ex(x=3, y=4)}, b=None).to_dict()
    assert type(result["a"]) is list
    assert sorted(result["a"], key=lambda d: d["x"]) == [{"x": 1, "y": 2}, {"x": 3, "y": 4}]
    assert result["b"] is None


def test_to_dict_passes_tuples_frozensets_and_scalars_through_unchanged():
    inner = ex(x=1)
    pair, frozen, array = (inner, inner), frozenset([1, 2]), np.arange(3)
    result = ex(t=pair, f=frozen, n=array, s="x").to_dict()
    assert result["t"] is pair and result["f"] is frozen and result["n"] is array
    assert ex(l=[inner, inner]).to_dict() == {"l": [{"x": 1}, {"x": 1}]}


def test_to_dict_builds_new_containers_and_leaves_the_source_alone():
    shared = make(Plain, v=1)
    payload = [1, {"k": [2]}]

    class SubDict(dict):
        pass

    sub = SubDict(k=1)
    sub.extra = "ignored"
    source = ex(a=payload, s1=shared, s2=shared, d=sub)
    result = source.to_dict()
    assert result["s1"] == result["s2"] == {"v": 1} and result["s1"] is not result["s2"]
    assert type(result["d"]) is dict and result["d"] == {"k": 1}
    result["a"].append(3)
    result["a"][1]["k"].append(99)
    result["d"]["new"] = 1
    assert payload == [1, {"k": [2]}] and sub == {"k": 1}
    assert source.__dict__.keys() == {"a", "s1", "s2", "d"}


def test_to_dict_calls_replaced_steps_through_the_object():
    class Tagged(ToDictMixin):
        def _traverse(self, key, value):
            if isinstance(value, int):
                return f"{key}:{value}"
            return super()._traverse(key, value)

    obj = make(Tagged, a=1, b=[2, {"c": 3}], d=ex(e=4))
    # the nested plain mixin object exports itself with its own steps
    assert obj.to_dict() == {"a": "a:1", "b": ["b:2", {"c": "c:3"}], "d": {"e": 4}}


def test_to_dict_error_of_a_nested_object_propagates():
    class Broken(ToDictMixin):
        def to_dict(self):
            raise RuntimeError("boom")

    with pytest.raises(RuntimeError, match="boom"):
        ex(a=[make(Broken)]).to_dict()


def cycle_builders():
    def self_attribute():
        obj = ex()
        obj.me = obj
        return obj

    def through_list():
        obj = ex()
        obj.items = [1, obj]
        return obj

    def through_mapping():
        obj = ex()
        obj.m = {"k": {"again": obj}}
        return obj

    def list_holding_itself():
        items = []
        items.append(items)
        return ex(items=items)

    def mapping_holding_itself():
        m = {}
        m["m"] = m
        return ex(m=m)

    def through_plain_objects():
        a, b = make(Plain), make(Plain)
        a.b, b.a = b, a
        return ex(a=a)

    def between_two_mixin_objects():
        a, b = ex(), ex()
        a.b, b.a = b, a
        return a

    def through_a_set():
        class Node(Plain):
            __hash__ = object.__hash__

        node = make(Node)
        node.s = {node}
        return ex(n=node)

    return [
        self_attribute,
        through_list,
        through_mapping,
        list_holding_itself,
        mapping_holding_itself,
        through_plain_objects,
        between_two_mixin_objects,
        through_a_set,
    ]


@pytest.mark.parametrize("build", cycle_builders(), ids=lambda f: f.__name__)
def test_to_dict_of_a_cycle_ends_with_an_error(build):
    obj = build()
    with pytest.raises((ValueError, RecursionError)):
        obj.to_dict()
    # the failed export left nothing behind: an acyclic object still exports
    assert ex(a=[1], b={"c": 2}).to_dict() == {"a": [1], "b": {"c": 2}}


def test_to_dict_of_a_cycle_under_a_replaced_to_dict_ends():
    class Own(ToDictMixin):
        def to_dict(self):
            return self._traverse_dict(self.__dict__)

    obj = make(Own)
    obj.me = obj
    with pytest.raises((ValueError, RecursionError)):
        obj.to_dict()


def test_shared_objects_are_no_cycle_also_on_other_threads():
    leaf = make(Plain, v=[1])
    obj = ex(a=leaf, b=[leaf, leaf], c={"d": leaf})
    results = []

    def run():
        for _ in range(200):
            results.append(obj.to_dict())

    threads = [threading.Thread(target=run) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 800
    assert all(r == {"a": {"v": [1]}, "b": [{"v": [1]}, {"v": [1]}], "c": {"d": {"v": [1]}}} for r in results)


# ---------------------------------------------------------------- AttribMixin
class Attr(AttribMixin):
    pass


class Counted(AttribMixin):
    def __init__(self, **kwargs):
        self.set_count = 0
        super().__init__(**kwargs)

    def __setattr__(self, name, value):
        if name != "set_count":
            object.__setattr__(self, "set_count", self.set_count + 1)
        object.__setattr__(self, name, value)


def test_attrib_construction_and_item_assignment():
    obj = Attr(foo=1, bar="baz")
    assert (obj.foo, obj.bar) == (1, "baz")
    obj["alpha"] = 42
    obj["foo"] = 20
    assert (obj.alpha, obj.foo) == (42, 20)
    obj["x"] = None
    assert obj.x is None
    obj[""] = "empty"
    assert getattr(obj, "") == "empty"
    obj["set_count"] = 3
    assert obj.set_count == 3


@pytest.mark.parametrize("key", ["_private", "_", "__dict__", "__class__"])
def test_attrib_refuses_private_names(key):
    obj = Attr()
    with pytest.raises(KeyError) as info:
        obj[key] = 123
    assert info.value.args == ("Keys can't start with '_'",)
    assert key not in obj.__dict__


def test_attrib_construction_stops_at_the_refused_keyword():
    with pytest.raises(KeyError):
        Attr(_hidden=5)

    class Keeping(AttribMixin):
        def __init__(self, **kwargs):
            try:
                super().__init__(**kwargs)
            except KeyError:
                pass

    obj = Keeping(a=1, _hidden=5, b=2)
    assert obj.__dict__ == {"a": 1}


def test_attrib_writes_only_changes():
    obj = Counted(a=1)
    assert obj.set_count == 1
    obj["a"] = 1
    assert obj.set_count == 1
    obj["a"] = 2
    assert obj.set_count == 2
    obj["a"] = 0
    assert obj.set_count == 3
    obj["a"] = False  # equal to 0
    assert obj.set_count == 3 and obj.a is not False
    obj["nan"] = math.nan
    obj["nan"] = math.nan
    assert obj.set_count == 5


def test_attrib_equal_values_keep_the_current_object():
    first = [1, 2]
    obj = Attr(x=first, n=1)
    obj["x"] = [1, 2]
    obj["n"] = 1.0
    obj["n"] = True
    assert obj.x is first and type(obj.n) is int


def test_attrib_class_attribute_counts_as_the_current_value():
    class WithDefault(AttribMixin):
        x = 5

    obj = WithDefault()
    obj["x"] = 5
    assert "x" not in obj.__dict__
    obj["x"] = 6
    assert obj.__dict__["x"] == 6 and WithDefault.x == 5


@pytest.mark.parametrize(
    "key, error",
    [(1, AttributeError), (None, AttributeError), ((1,), AttributeError), (b"x", TypeError)],
)
def test_attrib_key_that_is_not_text(key, error):
    obj = Attr()
    with pytest.raises(error):
        obj[key] = 1
    assert obj.__dict__ == {}


def test_attrib_presence_is_the_ordinary_attribute_lookup():
    class Fallback(AttribMixin):
        def __getattr__(self, name):
            return 0

    obj = Fallback()
    obj["x"] = 0  # found through the fallback hook, equal: nothing written
    assert "x" not in obj.__dict__
    obj["x"] = 1
    assert obj.__dict__ == {"x": 1}

    class Failing(AttribMixin):
        @property
        def broken(self):
            raise RuntimeError("lookup failed")

        @property
        def missing(self):
            raise AttributeError("derived")

    obj = Failing()
    with pytest.raises(RuntimeError, match="lookup failed"):
        obj["broken"] = 1
    with pytest.raises(AttributeError):
        # absent by the lookup, then refused by the property's own setter
        obj["missing"] = 1


def test_attrib_errors_pass_through():
    obj = Attr(arr=np.array([1, 2]))
    with pytest.raises(ValueError, match="truth value of an array with more than one element is ambiguous"):
        obj["arr"] = np.array([1, 3])
    with pytest.raises(TypeError):
        Attr(1)
    with pytest.raises(TypeError):
        obj["foo"]


# ---------------------------------------------------------------- MappingMixin
class Mapped(MappingMixin):
    def method(self):
        return 1

    klass = "class attribute"


def test_mapping_reads_and_stores_the_attribute_mapping():
    obj = Mapped()
    assert obj["missing"] is None
    obj.num, obj.lst, obj.dct = 10, [1, 2, 3], {"a": 1}
    assert (obj["num"], obj["lst"], obj["dct"]) == (10, [1, 2, 3], {"a": 1})
    assert obj.__dict__ == {"num": 10, "lst": [1, 2, 3], "dct": {"a": 1}}
    obj.num = 99
    assert obj["num"] == 99
    obj["foo"] = 123
    assert obj.foo == 123 and obj["foo"] == 123
    obj["foo"] = 99
    assert obj.foo == 99
    obj["_private"] = 123
    assert obj["_private"] == 123
    obj[""] = "empty"
    assert getattr(obj, "") == "empty" and obj[""] == "empty"
    assert obj["method"] is None and obj["klass"] is None


def test_mapping_store_bypasses_setattr():
    class Guarded(MappingMixin):
        def __setattr__(self, name, value):
            raise AssertionError("not expected")

    obj = Guarded()
    obj["x"] = 1
    assert obj["x"] == 1 and obj.x == 1


def test_mapping_unhashable_key():
    obj = Mapped()
    with pytest.raises(TypeError):
        obj[["a"]] = 1
    with pytest.raises(TypeError):
        obj[["a"]]


@pytest.mark.parametrize(
    "use",
    [list, iter, tuple, lambda o: "x" in o, lambda o: 1 in o, lambda o: [v for v in o], lambda o: dict(o)],
    ids=["list", "iter", "tuple", "in-text", "in-number", "loop", "dict"],
)
def test_mapping_refuses_iteration_instead_of_walking_without_end(use):
    obj = Mapped()
    obj.x = 1
    with pytest.raises(TypeError):
        use(obj)


# ---------------------------------------------------------------- ReprMixin
class Outer:
    class ReprA(ReprMixin):
        pass


ReprA = Outer.ReprA


class ReprB(ReprMixin):
    pass


@pytest.mark.parametrize(
    "build, expected",
    [
        (lambda: make(ReprA, a=1, b="foo"), "ReprA(a=1, b=foo)"),
        (lambda: make(ReprB, x=42, _private="secret"), "ReprB(x=42)"),
        (lambda: make(ReprB, _private="secret", __x=1), "ReprB()"),
        (lambda: make(ReprA, a=[1, 2], b={"k": "v"}), "ReprA(a=[1, 2], b={'k': 'v'})"),
        (lambda: make(ReprA, a=make(ReprA, a=5, b=6), b="bar"), "ReprA(a=ReprA(a=5, b=6), b=bar)"),
        (lambda: make(ReprA, a=[make(ReprB, y=1)]), "ReprA(a=[ReprB(y=1)])"),
        (lambda: make(ReprA, a=""), "ReprA(a=)"),
        (lambda: make(ReprA, a=None, b=True, c=1.5), "ReprA(a=None, b=True, c=1.5)"),
        (lambda: make(ReprA, a="x, "), "ReprA(a=x, )"),
        (lambda: make(ReprA, a="{0} %s"), "ReprA(a={0} %s)"),
    ],
)
def test_repr_table(build, expected):
    obj = build()
    assert repr(obj) == expected
    assert str(obj) == expected and f"{obj}" == expected


def test_repr_of_a_class_defined_in_a_function_and_attribute_order():
    class Empty(ReprMixin):
        pass

    obj = Empty()
    assert repr(obj) == "Empty()"
    obj.b, obj.a = 1, 2
    obj.b = 3
    assert repr(obj) == "Empty(b=3, a=2)"


def test_repr_error_of_a_value_propagates():
    class Bad:
        def __format__(self, format_spec):
            raise RuntimeError("no text")

    with pytest.raises(RuntimeError, match="no text"):
        repr(make(ReprA, a=Bad()))
    assert repr(make(ReprA, a=1)) == "ReprA(a=1)"


def repr_cycles():
    def direct():
        obj = make(ReprA)
        obj.me = obj
        return obj

    def through_list():
        obj = make(ReprA)
        obj.items = [obj]
        return obj

    def through_mapping():
        obj = make(ReprA)
        obj.m = {"k": obj}
        return obj

    def between_two():
        a, b = make(ReprA), make(ReprB)
        a.b, b.a = b, a
        return a

    return [direct, through_list, through_mapping, between_two]


@pytest.mark.parametrize("build", repr_cycles(), ids=lambda f: f.__name__)
def test_repr_of_a_cycle_ends_with_an_error(build):
    obj = build()
    with pytest.raises((ValueError, RecursionError)):
        repr(obj)
    shared = make(ReprB, v=1)
    assert repr(make(ReprA, a=shared, b=shared)) == "ReprA(a=ReprB(v=1), b=ReprB(v=1))"


# ---------------------------------------------------------------- depth
class Node(ToDictMixin, ReprMixin):
    pass


def chains():
    def mixin_objects(length=150):
        head = cur = make(Node)
        for _ in range(length):
            cur.child = make(Node)
            cur = cur.child
        return head

    def plain_objects_in_lists(length=80):
        head = cur = make(Plain)
        for _ in range(length):
            cur.items = [{"next": make(Plain)}]
            cur = cur.items[0]["next"]
        return make(Node, head=head)

    return [(mixin_objects, Node.to_dict), (mixin_objects, repr), (plain_objects_in_lists, Node.to_dict)]


@pytest.mark.parametrize("build, write", chains(), ids=lambda f: f.__name__)
def test_running_out_of_stack_leaves_nothing_marked(build, write):
    """Wherever along the way the recursion limit is met, the export or the
    representation ends with RecursionError and leaves no object marked as
    entered: written again from a shallow stack, the same object comes out
    whole instead of being refused as a cycle."""
    obj = build()
    whole = write(obj)

    def at_depth(depth):
        return at_depth(depth - 1) if depth else write(obj)

    failures = 0
    for depth in range(0, 2 * sys.getrecursionlimit()):
        try:
            at_depth(depth)
        except RecursionError:
            failures += 1
            assert write(obj) == whole
            if failures == 40:
                break
    assert failures == 40
