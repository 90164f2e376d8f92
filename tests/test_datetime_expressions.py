"""Days named by date-expression texts: neighbours, n-th days of a month, and days relative to a day or a weekday."""

import pytest

from zentrim.core.datetime import Date

expr = Date.get_date_from_expression


def D(text):
    return Date.strptime(text)


def ymd(text):
    day = D(text)
    return day.year, day.month, day.day


@pytest.mark.parametrize(
    "date,name,expected",
    [
        ("20240103", "BR", "20240102"),
        ("20240101", "BR", "20231229"),
        ("20240106", "ANBIMA", "20240105"),
        ("20240107", "ANBIMA", "20240105"),
        ("20240501", "BR", "20240430"),
        ("20240215", "BR", "20240214"),
        ("20241116", "ANBIMA", "20241114"),
        ("20241117", "BR", "20241114"),
        ("20241118", "BR", "20241114"),
        ("20241121", "ANBIMA", "20241119"),
        ("20241111", None, "20241108"),
    ],
)
def test_previous_bizday(date, name, expected):
    assert expr("previous bizday", *ymd(date), name) == D(expected)


@pytest.mark.parametrize(
    "date,name,expected",
    [
        ("20240314", "ANBIMA", "20240315"),
        ("20240101", "ANBIMA", "20240102"),
        ("20240608", "ANBIMA", "20240610"),
        ("20240623", "ANBIMA", "20240624"),
        ("20241025", "ANBIMA", "20241028"),
        ("20240530", "ANBIMA", "20240531"),
        ("20241119", "ANBIMA", "20241121"),
        ("20240105", "BR", "20240108"),
        ("20241116", "BR", "20241118"),
    ],
)
def test_next_bizday(date, name, expected):
    assert expr("next bizday", *ymd(date), name) == D(expected)


@pytest.mark.parametrize(
    "ordinal,month,year,expected",
    [
        ("1st", 1, 2023, "20230102"),
        ("first", 11, 2024, "20241101"),
        ("second", 11, 2024, "20241104"),
        ("third", 11, 2024, "20241105"),
        ("15th", 11, 2024, "20241125"),
        ("3rd", 3, 2025, "20250307"),
        ("4th", 4, 2026, "20260407"),
        ("10th", 10, 2023, "20231016"),
        ("12th", 6, 2023, "20230619"),
        ("16th", 9, 2026, "20260923"),
        ("18th", 10, 2027, "20271027"),
        ("20th", 8, 2024, "20240828"),
        ("21st", 9, 2025, "20250929"),
    ],
)
def test_nth_bizday(ordinal, month, year, expected):
    found = expr(ordinal + " bizday", year, month, calendar="ANBIMA")
    assert type(found) is Date and found == D(expected)


@pytest.mark.parametrize(
    "ordinal,month,year,name,expected",
    [
        ("15th", 11, 2024, "ANBIMA", "20241115"),
        ("1st", 2, 2025, "ANBIMA", "20250201"),
        ("3rd", 1, 2027, "BR", "20270103"),
        ("30th", 6, 2023, "ANBIMA", "20230630"),
        ("28th", 2, 2024, "ANBIMA", "20240228"),
        ("12th", 12, 2024, "BR", "20241212"),
        ("21st", 1, 2026, "ANBIMA", "20260121"),
        ("first", 6, 2023, None, "20230601"),
    ],
)
def test_nth_normal_day(ordinal, month, year, name, expected):
    assert expr(ordinal + " day", year, month, calendar=name) == D(expected)


@pytest.mark.parametrize(
    "text,year,month",
    [
        ("30th day", 2023, 2),
        ("32nd day", 2024, 1),
        ("24th bizday", 2024, 11),
        ("30th bizday", 2024, 2),
    ],
)
def test_ordinal_past_the_month_answers_none(text, year, month):
    assert expr(text, year, month, calendar="ANBIMA") is None


DAY_FORMS = [
    ("first", "20241119", "20241121", "20241118"),
    ("second", "20231225", "20231227", "20231221"),
    ("third", "20250101", "20250106", "20241227"),
    ("first", "20240515", "20240516", "20240514"),
    ("second", "20240930", "20241002", "20240926"),
    ("third", "20241231", "20250106", "20241226"),
    ("first", "20241111", "20241112", "20241108"),
    ("second", "20240801", "20240805", "20240730"),
    ("third", "20240229", "20240305", "20240226"),
    ("first", "20240704", "20240705", "20240703"),
    ("second", "20240315", "20240319", "20240313"),
    ("third", "20241224", "20241230", "20241219"),
    ("first", "20240501", "20240502", "20240430"),
    ("second", "20240915", "20240917", "20240912"),
    ("third", "20241212", "20241217", "20241209"),
    ("first", "20241105", "20241106", "20241104"),
    ("second", "20240620", "20240624", "20240618"),
    ("third", "20241010", "20241015", "20241007"),
    ("first", "20241210", "20241211", "20241209"),
    ("second", "20240815", "20240819", "20240813"),
    ("first", "20241121", None, "20241119"),
]


@pytest.mark.parametrize("position,date,after,before", DAY_FORMS)
def test_bizday_relative_to_a_day(position, date, after, before):
    year, month, day = ymd(date)
    if after:
        assert expr(f"{position} bizday after {day}th day", year, month, calendar="ANBIMA") == D(after)
    assert expr(f"{position} bizday before {day}th day", year, month, calendar="ANBIMA") == D(before)


WEEKDAY_FORMS = [
    ("first", "Wed", "20241119", "20241127", "20241113"),
    ("first", "Wed", "20241114", "20241127", "20241113"),
    ("second", "Wed", "20241114", "20241204", "20241106"),
    ("third", "Wed", "20241114", "20241211", "20241030"),
    ("second", "Mon", "20240909", "20240916", "20240826"),
    ("third", "Tue", "20241219", "20250107", "20241203"),
    ("third", "Tue", "20241119", "20241203", "20241029"),
    ("first", "Thu", "20240725", "20240725", "20240718"),
    ("second", "Fri", "20240517", "20240524", "20240503"),
    ("third", "Wed", "20240814", "20240828", "20240724"),
    ("second", "Thu", "20241010", "20241017", "20240926"),
    ("third", "Mon", "20241202", "20241216", "20241111"),
    ("second", "Wed", "20241023", "20241030", "20241009"),
    ("third", "Fri", "20240913", "20240927", "20240823"),
    ("first", "Mon", "20241202", "20241202", "20241125"),
    ("third", "Thu", "20241121", "20241205", "20241031"),
    ("second", "Tue", "20241008", "20241015", "20240924"),
    ("first", "Wed", "20240710", "20240710", "20240703"),
    ("third", "Mon", "20241104", "20241118", "20241014"),
    ("second", "Thu", "20240822", "20240829", "20240808"),
    ("first", "Fri", "20240503", "20240503", "20240426"),
    ("third", "Tue", "20241112", "20241126", "20241022"),
    ("third", "Wed", "20250102", None, "20241204"),
]


@pytest.mark.parametrize("position,weekday,date,after,before", WEEKDAY_FORMS)
def test_bizday_relative_to_a_weekday(position, weekday, date, after, before):
    year, month, day = ymd(date)
    if after:
        assert expr(f"{position} {weekday} bizday after {day}th day", year, month, calendar="ANBIMA") == D(after)
    assert expr(f"{position} {weekday} bizday before {day}th day", year, month, calendar="ANBIMA") == D(before)


@pytest.mark.parametrize(
    "text",
    [
        "Previous  Bizday",
        "NEXT BIZDAY",
        " third  wednesday bizday after 19th day ",
        "3 bizday",
        "fourth day",
    ],
)
def test_grammar_is_lenient_with_case_and_blanks(text):
    assert isinstance(expr(text, 2024, 11, 19, calendar="ANBIMA"), Date)


def test_weekend_weekdays_have_no_business_day():
    assert expr("first Sat bizday after 1th day", 2024, 11, calendar="ANBIMA") is None
    assert expr("first Sun bizday before 30th day", 2024, 11) is None


@pytest.mark.parametrize(
    "text",
    [
        "yesterday",
        "previous",
        "last bizday",
        "0th bizday",
        "first bizday after day",
        "first Foo bizday after 1th day",
        "first bizday after 1th",
        "__import__('os') bizday",
        "",
        "first bizday before 5th day extra",
    ],
)
def test_unreadable_expressions_raise(text):
    with pytest.raises(ValueError, match="^Invalid date expression: "):
        expr(text, 2024, 11, 19, calendar="ANBIMA")


def test_bad_arguments_raise():
    with pytest.raises(ValueError, match="^'next bizday' needs a day$"):
        expr("next bizday", 2024, 11)  # needs a day
    with pytest.raises(ValueError, match=r"^month must be in 1\.\.12$"):
        expr("first bizday", 2024, 13)
    with pytest.raises(ValueError, match="^day is out of range for month$"):
        expr("first bizday after 31th day", 2024, 11)
    with pytest.raises(TypeError):
        expr(None, 2024, 11)


def test_searches_past_the_calendar_end_answer_none():
    assert expr("next bizday", 9999, 12, 31) is None
    assert expr("previous bizday", 1, 1, 1) is None
    assert expr("first bizday", 1, 1) == Date(1, 1, 1)
    assert expr("9999999th bizday", 9999, 12) is None
    assert expr("first Mon bizday after 31th day", 9999, 12) is None
