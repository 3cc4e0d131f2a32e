"""`--version`, `version`, `--help` and `-h`: answered before the
configuration is looked at, so they create nothing and ask nothing."""
import re
import subprocess
from pathlib import Path

import pytest

from adhoc import AdhocServer
from conftest import ROOT, assert_log
from test_http import fetched, get_all, good
from test_startup import HELP


def project_version() -> str:
    """The version the build is made from: project(... VERSION x.y.z)."""
    text = (Path(ROOT) / "CMakeLists.txt").read_text()
    m = re.search(r"^project\(talven VERSION (\S+)", text, re.M)
    assert m, "no project version in CMakeLists.txt"
    return m.group(1)


VERSION_OUT = f"talven {project_version()}\n".encode()
ANSWERS = {"--version": VERSION_OUT, "version": VERSION_OUT, "--help": HELP, "-h": HELP}


@pytest.mark.parametrize("word", ANSWERS)
@pytest.mark.parametrize("conf", ["default", "env", "broken"])
def test_answers_without_touching_the_configuration(talven, tmp_path, word, conf):
    """In an empty directory, with the default file name, with
    TALVEN_CONF_FILE naming a file in a missing directory, and with a file
    that would be a fatal stop to load: the answer, nothing else."""
    work = tmp_path / "empty"
    work.mkdir()
    env = {"TALVEN_CONF_FILE": None, "TALVEN_CONF_FILE_FILE": None}
    if conf == "env":
        env["TALVEN_CONF_FILE"] = str(work / "etc" / "config.yml")
    elif conf == "broken":
        (work / "config.yml").write_bytes(b"server: [\n")
    before = sorted(p.name for p in work.iterdir())
    # Answers on standard input would be taken by a first-run question.
    p = talven.run(word, input=b"http://certs.test:8443\nKEY==\n", env=env, cwd=work)
    assert (p.returncode, p.stdout, p.stderr) == (0, ANSWERS[word], b"")
    assert sorted(p.name for p in work.iterdir()) == before


@pytest.mark.parametrize("word", ANSWERS)
def test_answers_with_standard_input_closed(talven, word):
    p = talven.run(word, stdin=subprocess.DEVNULL, input=None,
                   env={"TALVEN_CONF_FILE": None}, cwd=talven.dir)
    assert (p.returncode, p.stdout, p.stderr) == (0, ANSWERS[word], b"")
    assert list(talven.dir.iterdir()) == []


def test_version_is_the_one_the_server_sees(talven):
    with AdhocServer(good) as srv:
        assert fetched(talven, get_all(talven, srv.url))
    version = talven.run("--version").stdout.decode().split()[1]
    assert srv.requests[0].headers["user-agent"] == f"talven/{version}"


def test_only_the_first_word_counts(talven):
    # A command word keeps its meaning when `--version` comes later, and the
    # other commands still load the configuration first.
    talven.write_config()
    p = talven.run("list", "--version")
    assert (p.returncode, p.stdout) == (0, talven.run("list").stdout)
    talven.conf.unlink()
    p = talven.run("list", "--version")
    assert p.returncode == 1 and talven.conf.exists()  # created, then asked


@pytest.mark.parametrize("words", [["--version", "x"], ["version", "--json"], ["check", "-v"],
                                   ["check", "config.yml"]])
def test_words_after_version_and_check_are_a_usage_error(talven, words):
    """Nothing answered, checked or created: exit 2 and the usage line."""
    p = talven.run(*words, env={"TALVEN_CONF_FILE": None}, cwd=talven.dir)
    usage = "talven --version" if "version" in words[0] else "talven check"
    assert (p.returncode, p.stdout) == (2, b"")
    assert_log(p.stderr, [f"{words[0]}: unexpected word {words[1]}\n", f"usage: {usage}\n"])
    assert list(talven.dir.iterdir()) == []
