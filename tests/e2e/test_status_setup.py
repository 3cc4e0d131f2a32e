"""`talven status` on a host that is not set up: no configuration file, or
one whose server or key is empty. It says so, exits 6 ("not configured"),
creates nothing and asks nothing; other commands keep their start-up."""
import pytest

from conftest import assert_log


def test_no_configuration_file_creates_nothing(talven):
    for args in (("status",), ("status", "--json"), ("status", "--prometheus")):
        p = talven.run(*args)
        assert (p.returncode, p.stdout) == (6, b"")
        assert_log(p.stderr, [f"not configured: no configuration file {talven.conf}\n"])
        assert list(talven.dir.iterdir()) == []


def test_named_by_the_environment(talven, tmp_path):
    elsewhere = tmp_path / "sub" / "talven.yml"
    p = talven.run("status", env={"TALVEN_CONF_FILE": str(elsewhere)})
    assert p.returncode == 6
    assert_log(p.stderr, [f"not configured: no configuration file {elsewhere}\n"])
    assert not elsewhere.parent.exists()


@pytest.mark.parametrize("content", [
    "server: \"\"\nrsapublickey: AAAA\ndomains: []\n",
    "server: http://127.0.0.1:9\nrsapublickey: \"\"\ndomains: []\n",
    "server: \"\"\nrsapublickey: \"\"\ndomains: []\n",
])
def test_empty_server_or_key_asks_nothing(talven, content):
    talven.conf.write_text(content)
    # An answer waiting on stdin must not be taken, and nothing saved.
    p = talven.run("status", input="http://127.0.0.1:1\n")
    assert (p.returncode, p.stdout) == (6, b"")
    assert_log(p.stderr, [f"not configured: {talven.conf} has no server address or no public key\n"])
    assert talven.conf.read_text() == content
    assert sorted(x.name for x in talven.dir.iterdir()) == ["config.yml"]


def test_other_commands_still_create_the_file(talven):
    talven.run("list")
    assert talven.conf.exists()
