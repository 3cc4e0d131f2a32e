"""The configuration file: where it lives, creating, reading and saving it."""
import json
import os
import re
import resource
import select
import signal
import time

import pytest

from conftest import assert_log, layout, log_records
from texts import (ADD_QUESTIONS, API, DEFAULT_FILE, HINTS, NOTICE, Q_KEY, Q_SERVER, SYS_FATAL,
                   WEB, answers, entry_list, unanswered)

BOTH_ANSWERS = b"http://certs.test:8443\nKEYDATA==\n"
SAVED_ANSWERS = layout("http://certs.test:8443", "KEYDATA==")


# --- finding the file ----------------------------------------------------------

def test_conf_file_variable_wins_over_the_companion(talven):
    # The companion is not even looked at: reading it would log a failure.
    companion = talven.dir / "no-such-companion"
    p = talven.run(input=BOTH_ANSWERS, env={"TALVEN_CONF_FILE_FILE": str(companion)})
    assert p.returncode == 0
    assert_log(p.stderr, [NOTICE, Q_SERVER, Q_KEY, *HINTS])
    assert talven.conf.read_text() == SAVED_ANSWERS
    assert sorted(os.listdir(talven.dir)) == ["config.yml", "config.yml.lock"]


@pytest.mark.parametrize("name", [" c.yml ", "c.yml\t", "-c.yml"])
def test_conf_file_variable_is_taken_as_set(talven, name):
    p = talven.run(input=BOTH_ANSWERS, env={"TALVEN_CONF_FILE": name})
    assert p.returncode == 0
    assert (talven.dir / name).read_text() == SAVED_ANSWERS
    assert sorted(os.listdir(talven.dir)) == sorted([name, name + ".lock"])


@pytest.mark.parametrize("content, name", [
    ("{p}\n", "c.yml"),
    ("{p}", "c.yml"),
    ("{p}\r\n", "c.yml\r"),        # only the line feed goes
    ("{p}\n\n", "c.yml\n"),        # only one line feed goes
    ("\n", "config.yml"),          # empty path: the default in the working directory
    ("", "config.yml"),
], ids=["lf", "bare", "crlf", "two-lf", "only-lf", "empty"])
@pytest.mark.parametrize("conf_env", [None, ""], ids=["unset", "empty"])
def test_companion_file_names_the_path(talven, content, name, conf_env):
    companion = talven.dir / "companion"
    companion.write_text(content.format(p=talven.dir / "c.yml"))
    p = talven.run(input=BOTH_ANSWERS,
                   env={"TALVEN_CONF_FILE": conf_env, "TALVEN_CONF_FILE_FILE": str(companion)})
    assert p.returncode == 0
    assert_log(p.stderr, [NOTICE, Q_SERVER, Q_KEY, *HINTS])
    assert (talven.dir / name).read_text() == SAVED_ANSWERS
    assert sorted(os.listdir(talven.dir)) == sorted(["companion", name, name + ".lock"])


def test_unreadable_companion_is_logged_at_every_lookup(talven):
    missing = talven.dir / "no-such-companion"
    failed = re.compile(re.escape(f"Failed to read the file {missing} (defined by env var "
                                  "TALVEN_CONF_FILE_FILE): ") + r"[^\n]+\n")
    env = {"TALVEN_CONF_FILE": None, "TALVEN_CONF_FILE_FILE": str(missing)}
    p = talven.run(input=BOTH_ANSWERS, env=env)
    assert p.returncode == 0
    # Twice at start-up (creation check, reading), once per save.
    assert_log(p.stderr, [failed, NOTICE, failed, Q_SERVER, failed, Q_KEY, failed, *HINTS])
    assert (talven.dir / "config.yml").read_text() == SAVED_ANSWERS

    p = talven.run("list", env=env)
    assert (p.returncode, p.stdout) == (0, "暂无配置; 您可以使用 add 命令添加配置\n".encode())
    assert_log(p.stderr, [failed, failed])


# --- creating and reading --------------------------------------------------------

def test_path_in_a_missing_directory(talven):
    path = talven.dir / "no" / "such" / "config.yml"
    p = talven.run("help", input=BOTH_ANSWERS, env={"TALVEN_CONF_FILE": str(path)})
    assert (p.returncode, p.stdout) == (1, b"")
    assert_log(p.stderr, [NOTICE, SYS_FATAL])
    assert not (talven.dir / "no").exists()


def test_path_naming_a_directory(talven):
    talven.conf.mkdir()
    p = talven.run("help", input=BOTH_ANSWERS)
    assert (p.returncode, p.stdout) == (1, b"")
    assert_log(p.stderr, [SYS_FATAL])
    assert os.listdir(talven.conf) == []


@pytest.mark.parametrize("content", [
    b"server: [\n",
    b"server: a\nserver: b\n",
    b"domains: {name: x}\n",
], ids=["broken", "duplicate-key", "domains-mapping"])
def test_unreadable_content_is_fatal_and_left_alone(talven, content):
    talven.conf.write_bytes(content)
    p = talven.run("help", input=BOTH_ANSWERS)
    assert (p.returncode, p.stdout) == (1, b"")
    assert_log(p.stderr, [SYS_FATAL])
    assert talven.conf.read_bytes() == content


def unknown(key, nearest, where=""):
    return (f'configuration: unknown key "{key}"{where} (the nearest known key is "{nearest}");'
            ' ignored, and kept as written when saved\n')


def test_server_key_in_other_case_is_ignored(talven):
    talven.conf.write_text("Server: http://old.test:1\nrsapublickey: KEYDATA==\ndomains: []\n")
    p = talven.run(input=b"http://certs.test:8443\n")
    assert p.returncode == 0
    assert_log(p.stderr, [unknown("Server", "server"), Q_SERVER, *HINTS])
    assert talven.conf.read_text() == SAVED_ANSWERS + "Server: http://old.test:1\n"


HAND_EDITED = """\
# written by hand
server: http://certs.test:8443   # the server
rsapublickey: 'KEYDATA=='
Domains: ignored
extra:
  nested: [1, 2]
domains:
  - name: web-cert
    Name: other
    certfile: /data/cert/fullchain.pem
    keyfile: "/data/cert/privkey.pem"
    infofile: /data/cert/info.json
    note: kept by the next save
  -
  - {name: api, certfile: /srv/api/full.pem, keyfile: /srv/api/key.pem, infofile: /srv/api/info.json}
"""


ENTRY = " in an entry of domains"


def test_hand_edited_file_loads_and_the_next_save_writes_the_standard_layout(talven):
    """Known keys in the standard layout; the unknown ones named once on
    stderr and kept as written after the known keys of their mapping."""
    talven.conf.write_text(HAND_EDITED)
    p = talven.run("list")
    assert p.returncode == 0
    assert p.stdout.decode() == entry_list([WEB, API])
    assert_log(p.stderr, [unknown("Domains", "domains"), unknown("extra", "server"),
                          unknown("Name", "name", ENTRY), unknown("note", "name", ENTRY)])

    p = talven.run("edit", input=answers("1", *API))
    assert p.returncode == 0
    std = layout("http://certs.test:8443", "KEYDATA==", [WEB, API]).split("    - name: api")
    assert talven.conf.read_text() == (
        std[0] + "      Name: other\n      note: kept by the next save\n    - name: api" + std[1] +
        "Domains: ignored\nextra:\n  nested: [1, 2]\n")


MISSPELT = ("server: http://127.0.0.1:9\nrsapublickey: AAAA\n"
            "domain:   # misspelt\n  - name: web-cert\n    certfile: /data/cert/fullchain.pem\n")


def test_a_misspelt_list_is_named_by_every_command_and_kept_by_a_save(talven):
    """`domain:` for `domains:` read as a file without entries: each
    command says so once, status fails, and add keeps the misspelt list."""
    told = unknown("domain", "domains")
    talven.conf.write_text(MISSPELT)
    for args, code in ((["get", "all"], 0), (["list"], 0), (["status"], 1),
                       (["status", "--json"], 1)):
        p = talven.run(*args)
        assert p.returncode == code, args
        logs = log_records(p.stderr)
        assert logs.count(told) == 1, (args, logs)
    p = talven.run("status")
    assert p.stdout == b"" and log_records(p.stderr)[-1] == (
        "status: no entries, and the configuration holds unknown keys\n")

    assert talven.run("add", input=answers(*API)).returncode == 0
    assert talven.conf.read_text() == (layout("http://127.0.0.1:9", "AAAA", [API]) +
                                       MISSPELT.split("AAAA\n")[1])


def test_a_save_that_cannot_keep_an_unknown_key_is_refused(talven):
    """A key merged in from an anchor has no place of its own to be written
    back to: add stops before the file changes."""
    text = ("server: http://127.0.0.1:9\nrsapublickey: AAAA\nbase: &b {colour: red}\n"
            "domains:\n  - <<: *b\n    name: web-cert\n")
    talven.conf.write_text(text)
    p = talven.run("add", input=answers(*API))
    assert p.returncode == 1
    assert log_records(p.stderr)[-1].startswith(
        f'refusing to save {talven.conf}: cannot keep the key "colour" in the file')
    assert talven.conf.read_text() == text


# --- layout and quoting ---------------------------------------------------------

def test_saved_layout_quotes_what_would_read_back_differently(talven):
    talven.write_config()
    first = ("true", "/数据/证书/全链.pem", "123", "yes")
    p = talven.run("add", input=answers(*first))
    assert p.returncode == 0
    assert talven.conf.read_text() == layout(
        domains=[('"true"', "/数据/证书/全链.pem", '"123"', '"yes"')])

    second = ("web", "/data/cert/full.pem ", "/k", "/i")
    p = talven.run("add", input=answers(*second))
    assert p.returncode == 0
    lines = talven.conf.read_text().split("\n")
    assert lines[8] in ('      certfile: "/data/cert/full.pem "',
                        "      certfile: '/data/cert/full.pem '")

    p = talven.run("list")
    assert p.stdout.decode() == entry_list([first, second])


# The writer must put these in double quotes: plain, they read as null, a
# boolean, a number, a timestamp or a sexagesimal number.
MUST_DOUBLE_QUOTE = ["", "true", "False", "yes", "No", "on", "OFF", "y", "N", "null", "Null",
                     "~", "123", "-7", "+12", "0", "1.5", "-0.5", "2001-12-14",
                     "2001-12-14T21:59:43Z", "1:20", "190:20:30"]
# These must stay plain.
MUST_BE_PLAIN = ["web-cert", "中文 名称", "a,b", "a:b", "x\\y", "C:\\certs\\x.pem", "a#b",
                 "v1.2.3", "http://a.test:1/x?y=z", "it's",
                 'back\\slash "dq"']
# These cannot stand plain; any quoting that reads back the same will do.
QUOTED = [" lead", "trail ", "- x", "? x", ": x", "a: b", "a #b", "#c", "&a", "*a", "!t",
          "|", ">", "'q'", '"q"', "%p", "@x", "`x", "[a]", "{a}", "\ttab", "line1\nline2"]


def test_every_text_reads_back_unchanged_after_a_save(talven):
    values = MUST_DOUBLE_QUOTE + MUST_BE_PLAIN + QUOTED
    entries = [WEB] + [(v, f"/p{i}/c", f"/p{i}/k", f"/p{i}/i") for i, v in enumerate(values)]
    hand = ["server: http://certs.test:8443", "rsapublickey: KEYDATA==", "domains:"]
    for e in entries:
        hand.append("  - {" + ", ".join(f"{k}: {json.dumps(v, ensure_ascii=False)}" for k, v in
                                        zip(("name", "certfile", "keyfile", "infofile"), e)) + "}")
    talven.conf.write_text("\n".join(hand) + "\n")

    p = talven.run("edit", input=answers("0", *WEB))   # rewrites every entry
    assert p.returncode == 0
    assert p.stdout.decode().endswith("修改成功\n" + entry_list(entries))
    p = talven.run("list")
    assert p.stdout.decode() == entry_list(entries)

    names = [line[len("    - name: "):] for line in talven.conf.read_text().split("\n")
             if line.startswith("    - name: ")]
    assert len(names) == len(entries)
    written = dict(zip(values, names[1:]))
    assert {v: written[v] for v in MUST_DOUBLE_QUOTE} == {v: f'"{v}"' for v in MUST_DOUBLE_QUOTE}
    assert {v: written[v] for v in MUST_BE_PLAIN} == {v: v for v in MUST_BE_PLAIN}
    assert {v: written[v] for v in QUOTED if written[v][:1] not in ("'", '"')} == {}


def test_bytes_that_are_not_utf8_are_saved_as_binary(talven):
    talven.write_config()
    name = b"\xffcert\xfe"
    p = talven.run("add", input=name + b"\n/c\n/k\n/i\n")
    assert p.returncode == 0
    assert b"\n    - name: !!binary " in talven.conf.read_bytes()
    talven.conf.read_bytes().decode("utf-8")   # the file itself stays UTF-8
    p = talven.run("list")
    assert p.stdout.startswith(b"0. " + name + b"\n")


# --- saving safely ----------------------------------------------------------------

def limit_file_size():
    # A save that grows a file past 48 bytes fails with EFBIG, as on a full
    # disk; the ignored signal stays ignored across exec.
    resource.setrlimit(resource.RLIMIT_FSIZE, (48, 48))
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)


@pytest.mark.parametrize("args, stdin, before, asked", [
    (("add",), answers(*WEB), layout(domains=[API]), ADD_QUESTIONS),
    ((), BOTH_ANSWERS, DEFAULT_FILE.decode(), [Q_SERVER]),
], ids=["add", "first-run"])
def test_failed_save_leaves_the_old_file_whole(talven, args, stdin, before, asked):
    talven.conf.write_text(before)
    p = talven.run(*args, input=stdin, preexec_fn=limit_file_size)
    assert (p.returncode, p.stdout) == (1, b"")
    assert_log(p.stderr, [*asked, SYS_FATAL])
    assert talven.conf.read_text() == before
    # No temporary file left; the run's lock file stays.
    assert sorted(os.listdir(talven.dir)) == ["config.yml", "config.yml.lock"]


def test_failed_creation_leaves_no_half_written_file(talven):
    def tiny_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (10, 10))
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    p = talven.run("list", preexec_fn=tiny_files)
    assert (p.returncode, p.stdout) == (1, b"")
    assert_log(p.stderr, [NOTICE, SYS_FATAL])
    # Neither a torn default nor a temporary file; the run's lock file stays.
    assert os.listdir(talven.dir) == ["config.yml.lock"]
    p = talven.run("list", input=b"")      # the next run starts afresh
    assert (p.returncode, talven.conf.read_bytes()) == (1, DEFAULT_FILE)
    assert_log(p.stderr, [NOTICE, Q_SERVER, unanswered(talven.conf)])


def test_save_keeps_mode_owner_and_group(talven):
    talven.write_config(domains=[API])
    os.chmod(talven.conf, 0o640)
    owned = os.geteuid() == 0
    if owned:  # as root the owner must be root: another's file is refused
        os.chown(talven.conf, 0, 4322)
    p = talven.run("add", input=answers(*WEB))
    assert p.returncode == 0
    st = talven.conf.stat()
    assert st.st_mode & 0o7777 == 0o640
    if owned:
        assert (st.st_uid, st.st_gid) == (0, 4322)
    assert talven.conf.read_text() == layout(domains=[API, WEB])


def set_umask():
    os.umask(0o027)


@pytest.mark.parametrize("mask, mode", [(0o027, 0o640), (0o022, 0o644), (0o002, 0o644),
                                        (0o000, 0o644)])
def test_new_file_at_start_up_is_never_writable_by_group_or_others(talven, mask, mode):
    # The file decides where talven writes keys: no umask makes it writable
    # by anyone but its owner.
    p = talven.run(input=b"", preexec_fn=lambda: os.umask(mask))
    assert p.returncode == 1
    assert talven.conf.stat().st_mode & 0o7777 == mode


def read_until(stream, text: bytes, timeout=10.0) -> bytes:
    """Reads from a pipe until `text` has arrived."""
    got = b""
    deadline = time.monotonic() + timeout
    while text not in got:
        left = deadline - time.monotonic()
        assert left > 0 and select.select([stream], [], [], left)[0], got
        chunk = os.read(stream.fileno(), 4096)
        assert chunk, got
        got += chunk
    return got


def test_save_creating_a_new_file_gets_0755_less_umask(talven):
    talven.write_config(server='""', key="KEYDATA==")
    p = talven.popen(preexec_fn=set_umask)
    try:
        head = read_until(p.stderr, "请输入服务端地址".encode())
        talven.conf.unlink()   # gone while the question waits
        out, err = p.communicate(b"http://certs.test:8443\n", timeout=10)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert p.returncode == 0
    assert_log(head + err, [Q_SERVER, *HINTS])
    assert talven.conf.stat().st_mode & 0o7777 == 0o750
    assert talven.conf.read_text() == SAVED_ANSWERS


@pytest.mark.parametrize("links", [
    ["real/talven.yml"],                       # relative link
    ["hop", "{dir}/real/talven.yml"],          # link to an absolute link
], ids=["relative", "chain"])
def test_save_through_a_symlink_keeps_the_link(talven, links):
    real = talven.dir / "real"
    real.mkdir()
    target = real / "talven.yml"
    target.write_text(layout(domains=[API]))
    targets = [t.format(dir=talven.dir) for t in links]
    chain = [talven.conf] + [talven.dir / t for t in targets[:-1]]
    for link, to in zip(chain, targets):
        os.symlink(to, link)

    p = talven.run("add", input=answers(*WEB))
    assert p.returncode == 0
    for link, to in zip(chain, targets):
        assert os.readlink(link) == to
    assert target.read_text() == layout(domains=[API, WEB])
    assert os.listdir(real) == ["talven.yml"]
    assert sorted(os.listdir(talven.dir)) == sorted(["real", "config.yml", "config.yml.lock",
                                                     *targets[:-1]])


def test_dangling_symlink_gets_its_file_created(talven):
    (talven.dir / "real").mkdir()
    os.symlink("real/talven.yml", talven.conf)
    p = talven.run(input=BOTH_ANSWERS)
    assert p.returncode == 0
    assert_log(p.stderr, [NOTICE, Q_SERVER, Q_KEY, *HINTS])
    assert os.readlink(talven.conf) == "real/talven.yml"
    assert (talven.dir / "real" / "talven.yml").read_text() == SAVED_ANSWERS


@pytest.mark.parametrize("cmd, stdin, before, after", [
    ("add", answers(*WEB), [API], [API, WEB]),
    ("del", answers("0"), [API, WEB], [WEB]),     # del writes to stdout before saving
], ids=["add", "del"])
@pytest.mark.parametrize("closed", ["stdout", "both"])
def test_closed_output_pipe_does_not_stop_a_save(talven, cmd, stdin, before, after, closed):
    # As in `talven list | head -n 1`: the reader has gone before we write.
    talven.write_config(domains=before)
    r, w = os.pipe()
    os.close(r)
    try:
        kw = {"stdout": w, "stderr": w} if closed == "both" else {"stdout": w}
        p = talven.run(cmd, input=stdin, **kw)
    finally:
        os.close(w)
    assert p.returncode == 0
    assert talven.conf.read_text() == layout(domains=after)
