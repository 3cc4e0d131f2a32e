"""Start-up: the first-run questions, the hint lines, dispatch and help."""
import base64
import calendar
import os
import pty
import re
import time

import pytest

from conftest import PREFIX, assert_log, layout, log_records
from texts import DEFAULT_FILE, HINTS, NOTICE, Q_KEY, Q_SERVER, notice, unanswered

HELP = (
    "help\t查看帮助\n"
    "list\t查看配置列表\n"
    "add\t添加配置\n"
    "del\t删除配置\n"
    "edit\t修改配置\n"
    "get\t从获取端获取证书,会自动判断有效期\n"
    "\t[-f]\t从获取端获取证书,不判断有效期\n"
    "get all\t从获取端获取证书,会自动判断有效期\n"
    "\t[-f]\t从获取端获取证书,不判断有效期\n"
    "-s list\t查看服务端已配置的Domain名称\n"
).encode()


# --- first run ---------------------------------------------------------------

@pytest.mark.parametrize("conf_env", [None, ""], ids=["unset", "empty"])
def test_first_start_creates_default_file_and_stops_at_ended_input(talven, conf_env):
    p = talven.run(input=b"", env={"TALVEN_CONF_FILE": conf_env, "TALVEN_CONF_FILE_FILE": conf_env})
    assert p.returncode == 1
    assert p.stdout == b""
    # The default path resolves against the working directory, which is named.
    path = talven.dir / "config.yml"
    assert_log(p.stderr, [notice(path), Q_SERVER, unanswered(path)])
    assert (talven.dir / "config.yml").read_bytes() == DEFAULT_FILE
    assert len(DEFAULT_FILE) == 40


def test_first_run_help_asks_both_questions_then_helps(talven):
    # A key far longer than one read of the input, kept on one line.
    key = base64.b64encode(bytes(range(256)) * 24).decode()
    p = talven.run("help", input=f"http://certs.test:8443\n{key}\n".encode())
    assert p.returncode == 0
    assert_log(p.stderr, [NOTICE, Q_SERVER, Q_KEY])
    assert p.stdout == HELP
    assert talven.conf.read_text() == layout("http://certs.test:8443", key)


def test_each_answer_is_saved_at_once_and_only_missing_ones_are_asked(talven):
    p = talven.run(input=b"http://certs.test:8443\n")
    assert p.returncode == 1
    assert_log(p.stderr, [notice(talven.conf), Q_SERVER, Q_KEY,
                          unanswered(talven.conf, "rsapublickey")])
    assert talven.conf.read_text() == layout("http://certs.test:8443", '""')

    p = talven.run(input=b"KEYDATA==\n")
    assert p.returncode == 0
    assert_log(p.stderr, [Q_KEY, *HINTS])
    assert talven.conf.read_text() == layout("http://certs.test:8443", "KEYDATA==")

    # Both set: nothing asked, nothing saved (not even rewritten in place).
    before = talven.conf.stat()
    p = talven.run(input=b"unused\n")
    assert (p.returncode, p.stdout) == (0, b"")
    assert_log(p.stderr, HINTS)
    after = talven.conf.stat()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


@pytest.mark.parametrize("stdin, asked, saved", [
    (b"", [Q_SERVER], ('""', '""')),
    # Characters before the end without a line feed are dropped.
    (b"http://certs.test:8443", [Q_SERVER], ('""', '""')),
    (b"http://certs.test:8443\nKEYDATA==", [Q_SERVER, Q_KEY],
     ("http://certs.test:8443", '""')),
], ids=["empty", "no-lf-first", "no-lf-last"])
def test_ended_input_at_a_question_is_fatal_eof(talven, stdin, asked, saved):
    talven.conf.write_bytes(DEFAULT_FILE)
    p = talven.run("list", input=stdin)
    assert p.returncode == 1
    assert p.stdout == b""
    keys = "server and rsapublickey" if len(asked) == 1 else "rsapublickey"
    assert_log(p.stderr, [*asked, unanswered(talven.conf, keys)])
    assert talven.conf.read_text() == layout(*saved)


def test_end_of_input_at_a_terminal_stops_with_eof_alone(talven):
    """Ctrl-D at a terminal: the operator ended the input; the advice for
    piped input and cron would be beside the point."""
    talven.conf.write_bytes(DEFAULT_FILE)
    master, slave = pty.openpty()
    try:
        os.write(master, b"\x04")
        proc = talven.popen("list", stdin=slave)
        _, err = proc.communicate(timeout=30)
    finally:
        os.close(master)
        os.close(slave)
    assert proc.returncode == 1
    assert_log(err, [Q_SERVER, "EOF\n"])


def test_pasted_pem_marker_is_saved_and_gets_the_conversion_hint(talven):
    """A PEM file pasted at the key question: its first line is the answer
    and is saved as typed (the rest would answer later questions); the hint
    a run using the key gives comes at once."""
    talven.conf.write_bytes(DEFAULT_FILE)
    p = talven.run(input=b"http://certs.test:8443\n-----BEGIN PUBLIC KEY-----\n")
    assert p.returncode == 0
    hint = re.compile('rsapublickey holds a PEM "PUBLIC KEY" block with its marker lines; '
                      r".*openssl rsa -pubin -in key\.pem -RSAPublicKey_out -outform DER \| base64 -w0\n"
                      f"it was saved as typed: put the one line in rsapublickey of {re.escape(str(talven.conf))}\n")
    assert_log(p.stderr, [Q_SERVER, Q_KEY, hint, *HINTS])
    assert talven.conf.read_text() == layout("http://certs.test:8443", '"-----BEGIN PUBLIC KEY-----"')


def test_answers_lose_carriage_returns_and_line_feeds_at_the_ends_only(talven):
    # A line of only CR LF is an empty answer.
    p = talven.run(input=b"http://certs.test:8443\r\r\n\r\n")
    assert p.returncode == 0
    assert talven.conf.read_text() == layout("http://certs.test:8443", '""')

    p = talven.run(input=b"\r\rKEYDATA==\r\n")
    assert p.returncode == 0
    assert_log(p.stderr, [Q_KEY, *HINTS])
    assert talven.conf.read_text() == layout("http://certs.test:8443", "KEYDATA==")


def test_answer_keeps_its_spaces(talven):
    talven.conf.write_bytes(DEFAULT_FILE)
    p = talven.run(input=b"  http://certs.test:8443 \r\nKEYDATA==\n")
    assert p.returncode == 0
    server_line = talven.conf.read_text().split("\n")[0]
    assert server_line in ('server: "  http://certs.test:8443 "',
                           "server: '  http://certs.test:8443 '")


def test_empty_answers_are_saved_empty_and_asked_again(talven):
    p = talven.run(input=b"\n\r\n")
    assert p.returncode == 0
    assert_log(p.stderr, [NOTICE, Q_SERVER, Q_KEY, *HINTS])
    assert talven.conf.read_bytes() == DEFAULT_FILE

    p = talven.run(input=b"\n")
    assert p.returncode == 1
    assert_log(p.stderr, [Q_SERVER, Q_KEY, unanswered(talven.conf)])


def test_existing_empty_file_is_not_rewritten_at_start_up(talven):
    talven.conf.write_bytes(b"")
    p = talven.run("help", input=b"")
    assert p.returncode == 1
    assert p.stdout == b""
    assert_log(p.stderr, [Q_SERVER, unanswered(talven.conf)])
    assert talven.conf.read_bytes() == b""

    # The first answer saves the full layout into it.
    p = talven.run(input=b"http://certs.test:8443\n")
    assert_log(p.stderr, [Q_SERVER, Q_KEY, unanswered(talven.conf, "rsapublickey")])
    assert talven.conf.read_text() == layout("http://certs.test:8443", '""')


# --- no command, dispatch, help ----------------------------------------------

def test_no_command_word_writes_the_two_hints(talven):
    talven.write_config()
    p = talven.run(input=b"")
    assert (p.returncode, p.stdout) == (0, b"")
    assert_log(p.stderr, HINTS)


@pytest.mark.parametrize("word", ["Help", "LIST", "-S", "li st", "", "list ", "-s list", "ad"])
def test_unsupported_command_word(talven, word):
    talven.write_config()
    before = talven.conf.read_bytes()
    p = talven.run(word, input=b"0\n")
    assert p.returncode == 1
    assert p.stdout == b""
    # Two lines, only the first with the time prefix.
    assert_log(p.stderr, [f"不支持的指令: {word}\n您可以使用 help 查看帮助\n"])
    assert talven.conf.read_bytes() == before


@pytest.mark.parametrize("args", [("help",), ("help", "list", "-f"), ("help", "")])
def test_help_is_ten_exact_lines(talven, args):
    talven.write_config()
    p = talven.run(*args)
    assert (p.returncode, p.stderr, p.stdout) == (0, b"", HELP)
    assert len(p.stdout.split(b"\n")) == 11


def test_words_after_list_have_no_effect(talven):
    talven.write_config(domains=[("web", "/c", "/k", "/i")])
    plain = talven.run("list")
    extra = talven.run("list", "all", "-f")
    assert plain.returncode == extra.returncode == 0
    assert plain.stdout == extra.stdout == "0. web\n  - 证书文件: /c\n  - 密钥文件: /k\n  - 详情文件: /i\n\n".encode()
    assert plain.stderr == extra.stderr == b""


# --- the time prefix -----------------------------------------------------------

@pytest.mark.parametrize("tz, offset", [("IST-05:30", 19800), ("HST+10", -36000)])
def test_log_prefix_is_local_time(talven, tz, offset):
    talven.write_config()
    before = time.time()
    p = talven.run(input=b"", env={"TZ": tz})
    after = time.time()
    assert p.returncode == 0
    lines = p.stderr.split(b"\n")[:-1]
    assert len(lines) == 2
    for line in lines:
        m = re.match(rb"(\d{4})/(\d{2})/(\d{2}) (\d{2}):(\d{2}):(\d{2}) \S", line)
        assert m and PREFIX.match(line), line
        y, mo, d, h, mi, s = (int(x) for x in m.groups())
        stamp = calendar.timegm((y, mo, d, h, mi, s, 0, 0, 0)) - offset
        assert before - 2 <= stamp <= after + 2
    assert log_records(p.stderr) == HINTS
