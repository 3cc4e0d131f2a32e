"""`talven check`: validates a configuration file without the server and
without writing anything; one line per finding, exit 0 / 1 / 6."""
import base64
import fcntl
import os
import shutil
import subprocess
from pathlib import Path

import pytest
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

from adhoc import PUBLIC_KEY as KEY_1024


def pkcs1(bits: int) -> str:
    key = rsa.generate_private_key(65537, bits)
    return base64.b64encode(key.public_key().public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.PKCS1)).decode()


KEY_2048 = pkcs1(2048)


def good_config(d, extra_top="", extra_entry="") -> str:
    return (f"server: https://127.0.0.1:8443\nrsapublickey: {KEY_2048}\n"
            f"domains:\n"
            f"    - name: web\n"
            f"      certfile: {d}/certs/web/fullchain.pem\n"
            f"      keyfile: {d}/certs/web/privkey.pem\n"
            f"      infofile: {d}/certs/web/info.json\n{extra_entry}"
            f"{extra_top}")


def check(talven, text=None):
    if text is not None:
        talven.conf.write_text(text)
    p = talven.run("check", stdin=open(os.devnull, "rb"), input=None)
    assert p.stderr == b""
    return p.returncode, p.stdout.decode().splitlines()


def findings(lines):
    return [l for l in lines if l.startswith(("error: ", "warning: "))]


def test_a_good_file_passes_and_names_its_key_size(talven):
    code, lines = check(talven, good_config(talven.dir, extra_top="renewbefore: 30d\n"))
    assert code == 0
    assert findings(lines) == []
    assert "rsapublickey: an RSA public key of 2048 bits" in lines
    assert lines[-1] == f"{talven.conf}: 0 errors, 0 warnings"
    # The certificate directory is created by the first get, not by the check.
    assert not (talven.dir / "certs").exists()


@pytest.mark.parametrize("top,entry,want", [
    ("domain: []\n", "", 'error: line 8: unknown key "domain" (the nearest known key is "domains")'),
    ("renew_before: 30d\n", "", 'error: line 8: unknown key "renew_before" (the nearest known key is "renewbefore")'),
    ("", "      keyfle: /x\n", 'error: line 8: unknown key "keyfle" in an entry of domains (the nearest known key is "keyfile")'),
    ("", "      outputs:\n        - path: /x\n          format: cert\n          fromat: pem\n",
     'error: line 11: unknown key "fromat" in an item of outputs (the nearest known key is "format")'),
    # escaped quotes in a row, named as the file means them
    ("'na''''mes': []\n", "", 'error: line 8: unknown key "na\'\'mes" (the nearest known key is "server")'),
])
def test_an_unknown_key_names_its_line_and_the_nearest_key(talven, top, entry, want):
    code, lines = check(talven, good_config(talven.dir, top, entry))
    assert code == 1
    assert [l.split(";")[0] for l in findings(lines)] == [want]


B64 = "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7"
HASH = "$6$rounds=5000$abcdefgh$Q1w2e3r4t5y6u7i8o9p0"


def test_keys_from_a_wrong_file_are_shown_short_escaped_and_never_as_key_material(talven):
    # A key file or a password hash read as keys: only their size is named;
    # other text is cut short, its control bytes escaped.
    top = (f"{B64}: x\n{HASH}: x\n"
           '"a\\u001b[31mlong key that goes on and on and on and on": 1\n')
    code, lines = check(talven, good_config(talven.dir, top))
    assert code == 1
    assert [l.split(" (the nearest")[0] for l in findings(lines)] == [
        f'error: line 8: unknown key "{len(B64)} bytes withheld: they look like key material"',
        f'error: line 9: unknown key "{len(HASH)} bytes withheld: they look like key material"',
        'error: line 10: unknown key "a\\x1b[31mlong key that goes on and on and o..."']


def test_the_keys_of_newer_settings_are_known(talven):
    text = good_config(talven.dir, f"staleafter: 2d\nprometheus: {talven.dir}/x.prom\nruntimeout: 45m\n",
                       f"      outputs:\n        - {{path: {talven.dir}/x.p12, format: pkcs12,"
                       " owner: root, group: '0', mode: '0640', passwordfile: /p}\n")
    assert check(talven, text)[0] == 0


def test_a_misspelt_list_is_an_error_where_the_run_would_succeed(talven):
    """The reader ignores the misspelt key: list shows no entries, exit 0."""
    text = good_config(talven.dir).replace("domains:", "domain:")
    code, lines = check(talven, text)
    assert code == 1
    assert any('unknown key "domain"' in l for l in lines)
    assert "warning: domains: no entries; get fetches nothing" in lines
    assert talven.run("list").returncode == 0


def test_a_key_that_only_holds_an_anchor_is_a_warning(talven):
    d = talven.dir
    text = (f"x-paths: &p\n  keyfile: {d}/k.pem\n  infofile: {d}/i.json\n"
            f"server: http://127.0.0.1:9\nrsapublickey: {KEY_2048}\n"
            f"domains:\n  - <<: *p\n    name: a\n    certfile: {d}/c.pem\n")
    code, lines = check(talven, text)
    assert code == 0
    assert findings(lines) == ['warning: line 1: unknown key "x-paths" holds only an anchor;'
                               ' talven ignores it and a save keeps it as written']


def test_two_entries_naming_one_file(talven):
    d = talven.dir
    text = good_config(d) + (f"    - name: mail\n      certfile: {d}/certs/mail/fullchain.pem\n"
                             f"      keyfile: {d}/certs/./web//privkey.pem\n"
                             f"      infofile: {d}/certs/mail/info.json\n")
    code, lines = check(talven, text)
    assert code == 1
    assert findings(lines) == [
        f'error: entry 1 (mail): keyfile "{d}/certs/./web//privkey.pem" is also entry 0 (web) keyfile']


@pytest.mark.parametrize("key,want", [
    ("''", "error: rsapublickey is empty"),
    ("'not base64!'", "error: rsapublickey: illegal base64 data at input byte 3\n"),
    (f">\n    {KEY_2048[:64]}\n    {KEY_2048[64:]}",
     "error: rsapublickey: illegal base64 data at input byte 64; rsapublickey's lines were joined "
     "with spaces: a folded block (>) or a value continued on further lines"),
    (base64.b64encode(b"\x30\x03\x02\x01\x05").decode(), "error: rsapublickey: "),
    (KEY_1024, "warning: rsapublickey: an RSA key of 1024 bits is weak"),
])
def test_the_public_key(talven, key, want):
    code, lines = check(talven, good_config(talven.dir).replace(KEY_2048, key))
    assert code == (0 if want.startswith("warning") else 1)
    assert len(findings(lines)) == 1 and (findings(lines)[0] + "\n").startswith(want)


def test_values_a_run_would_stop_on_or_fail_with(talven):
    d = talven.dir
    (d / "ro").mkdir()
    (d / "ro" / "dir").mkdir()
    (d / "adir").mkdir()
    text = (f"server: ftp://127.0.0.1\nrsapublickey: {KEY_2048}\nrenewbefore: 30\n"
            f"reload: nosuchprogram-xyz --now\n"
            f"domains:\n    - name: ''\n      certfile: relative/c.pem\n"
            f"      keyfile: {d}/adir\n      infofile: ''\n"
            f"      reload: systemctl reload nginx\n")
    code, lines = check(talven, text)
    assert code == 1
    got = findings(lines)
    assert got[0].startswith("error: renewbefore")
    assert got[1].startswith('error: server: Get "ftp://127.0.0.1": unsupported protocol scheme')
    assert got[2:6] == [
        "error: entry 0: name is empty",
        'error: entry 0: certfile "relative/c.pem" is relative; in a file named by an absolute'
        " path every path must be absolute, since runs start in other directories",
        f"error: entry 0: keyfile: open {d}/adir: Is a directory",
        "error: entry 0: infofile is empty",
    ]
    assert got[6:] == ['warning: reload: program "nosuchprogram-xyz" not found on PATH']


def test_relative_paths_are_fine_in_a_file_found_relative(talven):
    talven.conf.write_text(good_config("certs"))
    p = talven.run("check", env={"TALVEN_CONF_FILE": "config.yml"})
    assert p.returncode == 0, p.stdout


def test_a_directory_that_cannot_be_created(talven):
    blocker = talven.dir / "file"
    blocker.write_text("")
    code, lines = check(talven, good_config(blocker))
    assert code == 1
    assert findings(lines)[0] == f"error: entry 0 (web): certfile: mkdir {blocker}: Not a directory"


def test_a_link_into_a_shared_directory_is_refused_as_get_would(talven):
    """A link owned by another user in a world-writable directory: the write
    would be refused, so the check says so."""
    if os.geteuid() != 0:
        pytest.skip("needs root to own a link as another user")
    shared = talven.dir / "shared"
    shared.mkdir(mode=0o1777)
    shared.chmod(0o1777)
    target = talven.dir / "elsewhere.pem"
    link = shared / "fullchain.pem"
    link.symlink_to(target)
    os.lchown(link, 65534, 65534)
    text = good_config(talven.dir).replace(f"{talven.dir}/certs/web/fullchain.pem", str(link))
    code, lines = check(talven, text)
    assert code == 1
    assert findings(lines)[0].startswith(f"error: entry 0 (web): certfile: refusing to write {link}")


def test_a_file_that_does_not_read(talven):
    code, lines = check(talven, "server: [\n")
    assert code == 1
    assert findings(lines)[0].startswith(f"error: {talven.conf}: line ")


@pytest.mark.parametrize("how", ["env", "default"])
def test_a_missing_file_is_status_6_and_nothing_is_created(talven, how):
    env = {"TALVEN_CONF_FILE": str(talven.dir / "etc" / "new.yml")} if how == "env" else \
          {"TALVEN_CONF_FILE": None}
    p = talven.run("check", env=env, input=b"http://x\nKEY\n")
    name = talven.dir / "etc" / "new.yml" if how == "env" else "config.yml"
    assert (p.returncode, p.stdout, p.stderr) == (6, f"error: {name}: no such file\n".encode(), b"")
    assert list(talven.dir.iterdir()) == []


def test_no_lock_taken_and_none_waited_for(talven):
    """A run holding the lock does not delay the check, and the check
    leaves no lock file of its own."""
    talven.conf.write_text(good_config(talven.dir))
    lock = talven.dir / "config.yml.lock"
    fd = os.open(lock, os.O_CREAT | os.O_RDWR, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        p = talven.run("check", env={"TALVEN_TEST_LOCK_WAIT": "1"}, timeout=10)
        assert p.returncode == 0 and p.stderr == b""
    finally:
        os.close(fd)
    lock.unlink()
    assert talven.run("check").returncode == 0
    assert sorted(x.name for x in talven.dir.iterdir()) == ["config.yml"]


# ---- one verdict: what stops a run at load is an error of check -----------------------

def output(*lines):
    return "      outputs:\n        - path: OUT\n" + "".join(f"          {l}\n" for l in lines)


LONG_PATH = "/" + "/".join(["d" * 200] * 21)  # 4221 bytes, names within the limit


@pytest.mark.parametrize("top,entry", [
    ("", output("format: pem")),
    ("", output("owner: root")),
    ("", output("format: pkcs12")),
    ("", output("format: key", "owner: nosuchuser-xyz")),
    ("", output("format: key", "group: nosuchgroup-xyz")),
    ("", output("format: key", 'mode: "0999"')),
    ("", output("format: key", 'mode: "640"')),
    ("", output("format: key", "mode: 0640")),
    ("", output("format: key", "mode: 416")),
    ("renewbefore: 30\n", ""),
    ("staleafter: soon\n", ""),
    ("", f"      reload: x\n    - name: long\n      certfile: {LONG_PATH}\n"
         "      keyfile: /k\n      infofile: /i\n"),
    ("prometheus: /tmp/" + "n" * 256 + "\n", ""),
])
def test_what_stops_a_run_at_load_is_an_error_of_check(talven, top, entry):
    text = good_config(talven.dir, top, entry.replace("OUT", f"{talven.dir}/out.pem"))
    talven.conf.write_text(text)
    p = talven.run("list")
    assert (p.returncode, p.stdout) == (1, b"")
    refusal = p.log.decode().rstrip("\n")
    assert "\n" not in refusal
    code, lines = check(talven)
    assert code == 1
    assert f"error: {refusal}" in findings(lines)


def test_a_file_that_does_not_read_stops_list_and_check_alike(talven):
    talven.conf.write_text("server: [\n")
    p = talven.run("list")
    assert p.returncode == 1
    code, lines = check(talven)
    assert (code, findings(lines)) == (1, [f"error: {talven.conf}: {p.log.decode().rstrip()}"])


def test_a_configuration_others_may_change_stops_root_and_check_alike(talven):
    if os.geteuid() != 0:
        pytest.skip("the refusal is root's")
    talven.conf.write_text(good_config(talven.dir))
    talven.conf.chmod(0o666)
    p = talven.run("list")
    assert p.returncode == 1
    code, lines = check(talven)
    assert (code, findings(lines)) == (1, [f"error: {p.log.decode().rstrip()}"])


# ---- what only check looks at ------------------------------------------------------

def second_entry(d, name="mail", extra=""):
    return (f"    - name: {name}\n      certfile: {d}/certs/{name}/fullchain.pem\n"
            f"      keyfile: {d}/certs/{name}/privkey.pem\n"
            f"      infofile: {d}/certs/{name}/info.json\n{extra}")


@pytest.mark.parametrize("path,fmt,want", [
    ("{d}/config.yml", "key", "the configuration file"),
    ("{d}/config.yml.state", "cert", "the run record"),
    ("{d}/config.yml.lock", "cert", "the lock file"),
    ("{d}/config.yml.commit", "cert", "the commit record"),
    ("{d}/metrics/./x.prom", "cert", "the metrics file (prometheus)"),
    ("{d}/certs/web/privkey.pem", "fullchain", "entry 0 (web) keyfile"),
    ("{d}/certs/web//info.json", "cert", "entry 0 (web) infofile"),
    ("{d}/certs/mail/out.pem", "cert", "entry 1 (mail) outputs item 1"),
    ("{d}/link.pem", "cert", "entry 0 (web) certfile"),  # a link to it
    ("{d}/pw", "cert", "entry 1 (mail) outputs item 2 passwordfile"),
])
def test_one_file_named_twice(talven, path, fmt, want):
    d = talven.dir
    (d / "metrics").mkdir()
    (d / "certs" / "web").mkdir(parents=True)
    (d / "certs" / "web" / "fullchain.pem").write_text("")
    (d / "link.pem").symlink_to(d / "certs" / "web" / "fullchain.pem")
    (d / "pw").write_text("secret\n")
    mine = (f"      outputs:\n        - path: {d}/certs/mail/out.pem\n          format: cert\n"
            f"        - path: {d}/mail.p12\n          format: pkcs12\n"
            f"          passwordfile: {d}/pw\n")
    text = good_config(d) + second_entry(d, extra=mine) + (
        f"    - name: third\n      certfile: {d}/t/c.pem\n      keyfile: {d}/t/k.pem\n"
        f"      infofile: {d}/t/i.json\n      outputs:\n"
        f"        - path: {path.format(d=d)}\n          format: {fmt}\n"
        f"prometheus: {d}/metrics/x.prom\n")
    code, lines = check(talven, text)
    assert code == 1
    assert findings(lines) == [
        f'error: entry 2 (third): outputs item 1 "{path.format(d=d)}" is also {want}']
    assert talven.run("list").returncode == 0


def test_a_password_file_shared_by_two_keystores_is_fine(talven):
    d = talven.dir
    (d / "pw").write_text("secret\n")
    items = "".join(f"        - path: {d}/{n}.p12\n          format: pkcs12\n"
                    f"          passwordfile: {d}/pw\n" for n in ("a", "b"))
    code, lines = check(talven, good_config(d, extra_entry="      outputs:\n" + items))
    assert (code, findings(lines)) == (0, [])


@pytest.mark.parametrize("fmt,mode,want", [
    ("key", "0644", 'format key with mode "0644" opens the private key to every user; use "0640"'),
    ("combined", "0606", 'format combined with mode "0606" opens the private key to every user;'
                         ' use "0600"'),
    ("pkcs12", "0601", 'format pkcs12 with mode "0601" opens the private key to every user;'
                       ' use "0600"'),
    ("key", "0640", None),
    ("fullchain", "0644", None),
])
def test_a_key_output_open_to_every_user(talven, fmt, mode, want):
    d = talven.dir
    item = (f"      outputs:\n        - path: {d}/o\n          format: {fmt}\n"
            f"          mode: \"{mode}\"\n          passwordfile: {d}/pw\n")
    code, lines = check(talven, good_config(d, extra_entry=item))
    assert findings(lines) == ([f"error: entry 0 (web): outputs item 1: {want}"] if want else [])
    assert code == (1 if want else 0)


def test_the_metrics_directory_must_exist(talven):
    d = talven.dir
    code, lines = check(talven, good_config(d, f"prometheus: {d}/metrics/talven.prom\n"))
    assert code == 1
    assert findings(lines) == [f"error: prometheus: directory {d}/metrics does not exist; get writes"
                               f" {d}/metrics/talven.prom there and creates no directory"]
    (d / "metrics").mkdir()
    assert check(talven)[0] == 0


def test_files_in_a_directory_others_may_write_to_are_warned_of(talven):
    shared = talven.dir / "shared"
    shared.mkdir()
    shared.chmod(0o1777)
    item = f"      outputs:\n        - path: {shared}/o.pem\n          format: cert\n"
    text = good_config(talven.dir, extra_entry=item).replace(
        f"{talven.dir}/certs/web/privkey.pem", f"{shared}/privkey.pem")
    code, lines = check(talven, text)
    why = f"its directory {shared} is writable by every user"
    assert (code, findings(lines)) == (0, [
        f"warning: entry 0 (web): keyfile: {why}; a link or file another user puts at"
        f" {shared}/privkey.pem makes get refuse the whole entry",
        f"warning: entry 0 (web): outputs item 1: {why}; a link or file another user puts at"
        f" {shared}/o.pem makes get refuse the whole entry"])


def test_owner_group_and_the_metrics_directory_when_not_root(tmp_path):
    """Run as nobody: an owner or group is a warning, a metrics directory it
    cannot write to an error."""
    if os.geteuid() != 0:
        pytest.skip("needs root to run the check as another user")
    import tempfile
    from conftest import BIN
    base = Path(tempfile.mkdtemp(dir="/tmp"))
    try:
        base.chmod(0o755)
        certs = base / "certs"
        certs.mkdir()
        os.chown(certs, 65534, 65534)
        conf = base / "config.yml"
        item = (f"      outputs:\n        - path: {certs}/o.pem\n          format: key\n"
                f"          owner: root\n          group: root\n")
        conf.write_text(good_config(base, f"prometheus: {base}/talven.prom\n", item)
                        .replace(f"{base}/certs/web/", f"{certs}/"))
        p = subprocess.run([BIN, "check"], env={"TALVEN_CONF_FILE": str(conf), "PATH": "/usr/bin:/bin"},
                           user=65534, group=65534, extra_groups=[], capture_output=True,
                           cwd="/", timeout=60)
        got = findings(p.stdout.decode().splitlines())
        assert p.returncode == 1
        assert got[0].startswith(f"error: prometheus: cannot create a file in directory {base}")
        assert got[1:] == [
            'warning: entry 0 (web): outputs item 1: owner "root" needs root, and this check does'
            " not run as root: a run as this user fails the entry",
            'warning: entry 0 (web): outputs item 1: group "root" needs root unless this user is'
            " in that group, and this check does not run as root"]
    finally:
        shutil.rmtree(base)
