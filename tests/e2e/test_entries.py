"""The entry list, the prompts and the add, del and edit commands."""
import re
import subprocess

import pytest

from conftest import assert_log, layout
from texts import (ADD_QUESTIONS, API, CURRENT, EMPTY_LIST, EOF_FATAL, Q_CERT, Q_INFO, Q_KEYF,
                   Q_NAME, WEB, answers, entry_list)

EMPTY_MSGS = ["名称不能为空\n", "证书文件路径不能为空\n", "私钥文件路径不能为空\n", "详情文件路径不能为空\n"]
Q_DEL = "请输入要删除的序号\n"
Q_EDIT = "请输入要修改的序号\n"
MAIL = ("mail", "/m/c", "/m/k", "/m/i")
PREFIX_LINE = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ", re.M)


def edit_question(i, current):
    """The two-line edit question and the empty line after it."""
    return f"{(Q_NAME, Q_CERT, Q_KEYF, Q_INFO)[i]}\n当前配置: {current}\n\n"


# --- list ------------------------------------------------------------------------

def test_list_of_no_entries(talven):
    talven.write_config()
    p = talven.run("list")
    assert (p.returncode, p.stderr) == (0, b"")
    assert p.stdout == "暂无配置; 您可以使用 add 命令添加配置\n".encode()


def test_list_of_two_entries_is_ten_lines(talven):
    talven.write_config(domains=[WEB, API])
    p = talven.run("list")
    assert (p.returncode, p.stderr) == (0, b"")
    assert p.stdout.decode() == (
        "0. web-cert\n"
        "  - 证书文件: /data/cert/fullchain.pem\n"
        "  - 密钥文件: /data/cert/privkey.pem\n"
        "  - 详情文件: /data/cert/info.json\n"
        "\n"
        "1. api\n"
        "  - 证书文件: /srv/api/full.pem\n"
        "  - 密钥文件: /srv/api/key.pem\n"
        "  - 详情文件: /srv/api/info.json\n"
        "\n")
    assert p.stdout.decode() == entry_list([WEB, API])


# --- add -------------------------------------------------------------------------

@pytest.mark.parametrize("before, args", [
    ([], ("add",)),
    ([API], ("add", "x")),      # later words are ignored
    ([WEB], ("add",)),          # a name already present is simply appended
])
def test_add_appends_saves_and_lists(talven, before, args):
    talven.write_config(domains=before)
    p = talven.run(*args, input=answers(*WEB))
    assert p.returncode == 0
    assert_log(p.stderr, ADD_QUESTIONS)
    after = [*before, WEB]
    assert p.stdout.decode() == "添加成功\n" + entry_list(after)
    assert talven.conf.read_text() == layout(domains=after)


@pytest.mark.parametrize("name", ["7" * 100000, "-" + "1" * 100000 + ".5", "a" * 100000],
                         ids=["digits", "number", "letters"])
def test_add_saves_a_name_of_any_length(talven, name):
    # The quoting check of the writer once recursed per character and a
    # 100,000-digit name crashed the save.
    talven.write_config(domains=[API])
    p = talven.run("add", input=answers(name, *WEB[1:]))
    assert p.returncode == 0, p.log[-300:]  # not SIGSEGV
    entry = (name, *WEB[1:])
    assert p.stdout.decode() == "添加成功\n" + entry_list([API, entry])
    assert talven.run("list").stdout.decode() == entry_list([API, entry])


def test_add_asks_again_after_empty_answers(talven):
    talven.write_config()
    stdin = b"\n" + answers(WEB[0]) + b"\r\n" + answers(WEB[1]) + b"\n" + answers(WEB[2]) \
        + b"\r\r\n" + answers(WEB[3])
    p = talven.run("add", input=stdin)
    assert p.returncode == 0
    assert_log(p.stderr, [q for q in ADD_QUESTIONS for _ in (1, 2)])
    assert p.stdout.decode() == "".join(EMPTY_MSGS) + "添加成功\n" + entry_list([WEB])
    assert talven.conf.read_text() == layout(domains=[WEB])


def test_prompts_and_messages_interleave_in_order(talven):
    # Plain lines go out before each log line: on one pipe the order is the order made.
    talven.write_config(domains=[WEB])
    stdin = answers("0", "", "new", WEB[1], WEB[2], WEB[3])
    p = talven.run("edit", input=stdin, stderr=subprocess.STDOUT)
    assert p.returncode == 0
    prefixed = PREFIX_LINE.findall(p.stdout.decode())
    assert len(prefixed) == 6  # the number question and five edit questions
    assert PREFIX_LINE.sub("", p.stdout.decode()) == (
        CURRENT + entry_list([WEB])
        + Q_EDIT
        + edit_question(0, WEB[0]) + "名称不能为空\n" + edit_question(0, WEB[0])
        + edit_question(1, WEB[1]) + edit_question(2, WEB[2]) + edit_question(3, WEB[3])
        + "修改成功\n" + entry_list([("new", *WEB[1:])]))


def test_a_list_longer_than_the_output_buffer_keeps_its_place(talven):
    # Some 90 KB of list before the question, and again after the answer:
    # each part reaches the shared pipe whole and in its place.
    many = [(f"n{i:04d}", f"/c/{i}/" + "c" * 60, f"/k/{i}/" + "k" * 60, f"/i/{i}")
            for i in range(500)]
    talven.write_config(domains=many)
    p = talven.run("del", input=answers("7"), stderr=subprocess.STDOUT)
    assert p.returncode == 0
    assert len(PREFIX_LINE.findall(p.stdout.decode())) == 1
    assert PREFIX_LINE.sub("", p.stdout.decode()) == (
        "当前配置: \n" + entry_list(many) + Q_DEL + "删除成功\n"
        + entry_list(many[:7] + many[8:]))


@pytest.mark.parametrize("stdin, asked", [
    (b"", 1),
    (answers(WEB[0]), 2),
    (answers(*WEB[:3]), 4),
    (answers(*WEB[:3]) + WEB[3].encode(), 4),  # the last answer lacks its line feed
])
def test_add_stops_when_input_ends(talven, stdin, asked):
    talven.write_config(domains=[API])
    before = talven.conf.read_bytes()
    p = talven.run("add", input=stdin)
    assert p.returncode == 1
    assert p.stdout.decode() == "读取失败; EOF\n"
    assert_log(p.stderr, [*ADD_QUESTIONS[:asked], EOF_FATAL])
    assert talven.conf.read_bytes() == before


# --- del -------------------------------------------------------------------------

@pytest.mark.parametrize("before, answer, after", [
    ([WEB, API, MAIL], "0", [API, MAIL]),
    ([WEB, API, MAIL], "2", [WEB, API]),
    ([WEB, API], "+1", [WEB]),
    ([WEB, API], "01", [WEB]),
    ([WEB, API], "-0", [API]),
    ([WEB], "0", []),
])
def test_del_removes_the_selected_entry(talven, before, answer, after):
    talven.write_config(domains=before)
    p = talven.run("del", "3", input=answers(answer))
    assert p.returncode == 0
    assert_log(p.stderr, [Q_DEL])
    assert p.stdout.decode() == ("当前配置: \n" + entry_list(before) + "删除成功\n"
                                 + entry_list(after))
    assert talven.conf.read_text() == layout(domains=after)
    if not after:
        assert talven.conf.read_text().endswith("\ndomains: []\n")


# --- entry numbers -------------------------------------------------------------------

BAD_NUMBER = "序号错误\n"
OUT_OF_RANGE = "序号超出范围\n"
HEADER = {"del": ("当前配置: \n", Q_DEL), "edit": (CURRENT, Q_EDIT)}


@pytest.mark.parametrize("cmd", ["del", "edit"])
@pytest.mark.parametrize("answer, fatal", [
    (" 1", BAD_NUMBER), ("1 ", BAD_NUMBER), ("1.0", BAD_NUMBER), ("abc", BAD_NUMBER),
    ("1a", BAD_NUMBER), ("+", BAD_NUMBER), ("-", BAD_NUMBER), ("+-1", BAD_NUMBER),
    ("\uff11", BAD_NUMBER),                       # a full-width digit one
    ("9" * 20, BAD_NUMBER),
    ("9223372036854775808", BAD_NUMBER), ("-9223372036854775809", BAD_NUMBER),
    ("-1", OUT_OF_RANGE), ("2", OUT_OF_RANGE),
    ("9223372036854775807", OUT_OF_RANGE), ("-9223372036854775808", OUT_OF_RANGE),
])
def test_bad_entry_number_is_fatal_and_changes_nothing(talven, cmd, answer, fatal):
    talven.write_config(domains=[WEB, API])
    before = talven.conf.read_bytes()
    p = talven.run(cmd, input=answers(answer, "0", "x", "y", "z", "w"))
    header, question = HEADER[cmd]
    assert p.returncode == 1
    assert p.stdout.decode() == header + entry_list([WEB, API])
    assert_log(p.stderr, [question, fatal])
    assert talven.conf.read_bytes() == before


@pytest.mark.parametrize("cmd", ["del", "edit"])
@pytest.mark.parametrize("stdin, messages, asked, fatal", [
    (answers("0"), "", 1, OUT_OF_RANGE),
    (answers("x"), "", 1, BAD_NUMBER),
    (answers("", "0"), "序号不能为空\n", 2, OUT_OF_RANGE),
    (b"", "读取失败; EOF\n", 1, EOF_FATAL),
])
def test_entry_number_on_empty_list(talven, cmd, stdin, messages, asked, fatal):
    talven.write_config()
    before = talven.conf.read_bytes()
    p = talven.run(cmd, input=stdin)
    header, question = HEADER[cmd]
    assert p.returncode == 1
    assert p.stdout.decode() == header + EMPTY_LIST + messages
    assert_log(p.stderr, [question] * asked + [fatal])
    assert talven.conf.read_bytes() == before


# --- edit ------------------------------------------------------------------------

def test_edit_shows_current_values_and_keeps_the_position(talven):
    talven.write_config(domains=[WEB, API, MAIL])
    new = ("api2", "/new/full.pem", "/new/key.pem", "/new/info.json")
    p = talven.run("edit", "0", input=answers("1", *new))
    assert p.returncode == 0
    assert_log(p.stderr, [Q_EDIT] + [edit_question(i, API[i]) for i in range(4)])
    assert p.stdout.decode() == (CURRENT + entry_list([WEB, API, MAIL]) + "修改成功\n"
                                 + entry_list([WEB, new, MAIL]))
    assert talven.conf.read_text() == layout(domains=[WEB, new, MAIL])


def test_edit_empty_answer_repeats_the_question_with_the_current_text(talven):
    talven.write_config(domains=[WEB])
    new = ("nm", "/c", "/k", "/i")
    stdin = answers("0", new[0], "", new[1], new[2], "", "", new[3])
    p = talven.run("edit", input=stdin)
    assert p.returncode == 0
    assert_log(p.stderr, [Q_EDIT, edit_question(0, WEB[0]),
                          edit_question(1, WEB[1]), edit_question(1, WEB[1]),
                          edit_question(2, WEB[2]),
                          edit_question(3, WEB[3]), edit_question(3, WEB[3]),
                          edit_question(3, WEB[3])])
    assert p.stdout.decode() == (CURRENT + entry_list([WEB]) + EMPTY_MSGS[1]
                                 + EMPTY_MSGS[3] * 2 + "修改成功\n" + entry_list([new]))
    assert talven.conf.read_text() == layout(domains=[new])


def test_edit_ended_midway_saves_nothing(talven):
    talven.write_config(domains=[WEB, API])
    before = talven.conf.read_bytes()
    p = talven.run("edit", input=answers("1", "api2", "/c"))
    assert p.returncode == 1
    assert_log(p.stderr, [Q_EDIT, edit_question(0, API[0]), edit_question(1, API[1]),
                          edit_question(2, API[2]), EOF_FATAL])
    assert p.stdout.decode() == CURRENT + entry_list([WEB, API]) + "读取失败; EOF\n"
    assert talven.conf.read_bytes() == before
