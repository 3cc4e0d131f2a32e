"""Writing an entry's three files: directories, modes, links, whole
replacement, and what a bad payload or a failed write leaves behind."""
import os
import re
import stat
from pathlib import Path

import pytest

from conftest import assert_log
from get_helpers import (ALL_FORCED, CURRENT, FAILED, PROMPT, cert_names, configure, entry,
                         file_texts, fresh, mkdir_note, module_server, put_files, served,
                         start_forced, temp_files, written)  # noqa: F401
from get_helpers import forced_get_with_override
from texts import entry_list

NAME = "files.test"


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory, names=[NAME, "next.test"]) as s:
        yield s


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def umask(u):
    return lambda: os.umask(u)


def dirs_of(e):
    return {str(Path(p).parent) for p in e[1:]}


# --- directories -------------------------------------------------------------------

@pytest.mark.parametrize("paths, made", [
    (("one/fullchain.pem", "one/privkey.pem", "one/info.json"), ["one"]),
    (("c/fullchain.pem", "k/sub/privkey.pem", "i//x/./info.json"), ["c", "k/sub", "i/x"]),
    (("c/fullchain.pem", "c/../k/privkey.pem", "k/info.json"), ["c", "k"]),
    (("fullchain.pem", "privkey.pem", "info.json"), []),
], ids=["one dir", "three dirs", "shared", "working dir"])
def test_missing_directories_are_announced_once_and_made(talven, fresh, paths, made):
    e = (NAME, *paths)
    configure(talven, fresh, [e])
    p = talven.run("get", input="0\n", preexec_fn=umask(0o022))
    assert p.returncode == 0
    assert p.stdout.decode() == (CURRENT + entry_list([e])
                                 + "".join(mkdir_note(d) for d in made) + written(NAME))
    assert file_texts([None, *(talven.dir / x for x in paths)]) == served(fresh, NAME)
    for d in made:
        assert mode(talven.dir / d) == 0o755


LONG = "x" * 300  # longer than any file name may be


@pytest.mark.parametrize("setup, cert_dir", [
    (lambda d: (d / "lnk").symlink_to(d / "nowhere" / "x"), "lnk"),
], ids=["dangling link"])
def test_a_directory_that_cannot_be_made_stops_the_run(talven, fresh, setup, cert_dir):
    setup(talven.dir)
    e = (NAME, f"{cert_dir}/fullchain.pem", f"{cert_dir}/privkey.pem", "info.json")
    configure(talven, fresh, [e])
    p = talven.run("get", "-f", input="0\n")
    assert p.returncode == 1
    assert p.stdout.decode() == CURRENT + entry_list([e]) + mkdir_note(cert_dir)
    assert_log(p.stderr, [PROMPT, start_forced(NAME),
                          re.compile(re.escape("创建证书文件夹失败!") + r"\S[^\n]*\n")])
    assert not (talven.dir / "info.json").exists()
    assert temp_files(talven.dir) == []


def test_a_name_too_long_stops_the_run_at_load(talven, fresh):
    """No system takes it, so the load refuses it before anything is asked
    or fetched, rather than every get failing on it."""
    cert_dir = "a/" + LONG
    e = (NAME, f"{cert_dir}/fullchain.pem", f"{cert_dir}/privkey.pem", "info.json")
    configure(talven, fresh, [e])
    p = talven.run("get", "-f", input="0\n")
    assert (p.returncode, p.stdout) == (1, b"")
    assert_log(p.stderr, [f'entry {NAME}, certfile: a name in the path is 300 bytes long'
                          f' ("{"x" * 24}..."); this system takes at most 255\n'])
    assert fresh.requests() == []
    assert not (talven.dir / "a").exists()


# --- modes, owners, links, whole replacement ---------------------------------------

@pytest.mark.parametrize("mask", [0o022, 0o027, 0o077])
def test_new_files_get_their_modes_less_the_umask(talven, fresh, mask):
    e = entry(talven.dir, NAME, "new/dir")
    configure(talven, fresh, [e])
    p = talven.run("get", "all", preexec_fn=umask(mask))
    assert p.returncode == 0
    assert [mode(x) for x in e[1:]] == [0o755 & ~mask, 0o600, 0o755 & ~mask]
    assert mode(talven.dir / "new") == mode(talven.dir / "new/dir") == 0o755 & ~mask


def test_existing_files_keep_mode_and_owner_and_are_replaced_whole(talven, fresh):
    e = entry(talven.dir, NAME)
    put_files(e, chain="#" * 20000, key="k" * 20000, info="{" + " " * 20000 + "}")
    modes = [0o640, 0o644, 0o600]
    for path, m in zip(e[1:], modes):
        os.chmod(path, m)
    if os.geteuid() == 0:
        for path in e[1:]:
            os.chown(path, 4321, 8765)
    configure(talven, fresh, [e])
    p = talven.run("get", "-f", input="0\n", preexec_fn=umask(0o022))
    assert p.returncode == 0
    assert file_texts(e) == served(fresh, NAME)
    assert [mode(x) for x in e[1:]] == modes
    if os.geteuid() == 0:
        assert {(os.stat(x).st_uid, os.stat(x).st_gid) for x in e[1:]} == {(4321, 8765)}
    assert temp_files(*dirs_of(e)) == []


def test_a_linked_target_stays_a_link_and_its_file_is_replaced(talven, fresh):
    real = talven.dir / "real"
    real.mkdir()
    (real / "chain.pem").write_text("old chain")
    (real / "key.pem").write_text("old key")
    os.chmod(real / "chain.pem", 0o640)
    os.chmod(real / "key.pem", 0o600)
    e = entry(talven.dir, NAME, "live")
    put_files(e)
    cert, key = Path(e[1]), Path(e[2])
    cert.unlink()
    key.unlink()
    cert.symlink_to("../real/chain.pem")  # relative
    key.symlink_to(real / "key.pem")  # absolute
    configure(talven, fresh, [e])
    p = talven.run("get", "-f", input="0\n")
    assert p.returncode == 0
    assert (os.readlink(cert), os.readlink(key)) == ("../real/chain.pem", str(real / "key.pem"))
    assert file_texts(e) == served(fresh, NAME)
    assert (mode(real / "chain.pem"), mode(real / "key.pem")) == (0o640, 0o600)
    assert temp_files(real, *dirs_of(e)) == []


# --- nothing touched on a bad payload ----------------------------------------------

@pytest.mark.parametrize("override", [
    {"payload_patch": {"key": None}},
    {"payload_patch": {"fullchain": None}},
    {"payload_patch": {"info": None}},
    {"payload_patch": {"key": ""}},
    {"payload_patch": {"info": ""}},
    {"payload": "null"},
    {"payload": "[]"},
    {"payload": "{\"fullchain\": 1}"},
], ids=["no key", "no chain", "no info", "empty key", "empty info", "null", "array",
        "number"])
def test_a_bad_payload_is_a_failed_fetch_that_touches_nothing(talven, fresh, override):
    name = "bad.test"
    e, before, p = forced_get_with_override(talven, fresh, name, override)
    assert p.returncode == 1
    assert_log(p.stderr, [PROMPT, start_forced(name)])
    out = p.stdout.decode()
    assert out.startswith(CURRENT + entry_list([e]) + FAILED)
    assert re.fullmatch(re.escape(FAILED) + r"\S[^\n]*\n", out[len(CURRENT + entry_list([e])):])
    assert file_texts(e) == before
    assert temp_files(*dirs_of(e)) == []


# --- a failed write: the fatal stop leaves the old files together -------------------

def blocked_parent(e):
    """The details file's parent is a regular file."""
    Path(e[3]).unlink()
    blocker = Path(e[3]).parent / "blocker"
    blocker.write_text("not a directory")
    return (*e[:3], str(blocker / "info.json"))


def dir_at(i):
    """The i-th target path is an existing directory."""
    def make(e):
        Path(e[i]).unlink()
        Path(e[i]).mkdir()
        return e
    return make


@pytest.mark.parametrize("breakage, message", [
    (blocked_parent, "写出证书详情文件失败!"),
    (dir_at(3), "写出证书详情文件失败!"),
    (dir_at(2), "写出秘钥文件失败!"),
    (dir_at(1), "写出证书文件失败!"),
], ids=["details parent is a file", "details is a dir", "key is a dir", "chain is a dir"])
def test_a_failed_write_stops_the_run_and_leaves_old_files(talven, fresh, breakage, message):
    e = entry(talven.dir, NAME)
    put_files(e, info="{}")
    e = breakage(e)
    before = file_texts(e)
    later = entry(talven.dir, "next.test", "next")
    configure(talven, fresh, [e, later])
    p = talven.run("get", "all", "-f")
    assert p.returncode == 1
    assert_log(p.stderr, [ALL_FORCED, start_forced(NAME),
                          re.compile(re.escape(message) + r"\S[^\n]*\n")])
    assert p.stdout.decode() == CURRENT + entry_list([e, later])
    assert file_texts(e) == before
    assert temp_files(talven.dir, *dirs_of(e)) == []
    assert cert_names(fresh) == [NAME]  # the later entry is never reached
    assert not Path(later[1]).parent.exists()


def test_a_fifo_at_a_target_is_named_as_such_and_never_opened(talven, fresh):
    e = entry(talven.dir, NAME)
    put_files(e, info="{}")
    Path(e[1]).unlink()
    os.mkfifo(e[1])
    configure(talven, fresh, [e])
    p = talven.run("get", "all", "-f", timeout=20)
    assert p.returncode == 1
    assert p.log.decode().endswith(f"写出证书文件失败!open {e[1]}: not a regular file (a FIFO)\n")
    assert stat.S_ISFIFO(os.lstat(e[1]).st_mode)
