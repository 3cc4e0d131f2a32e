"""The check of fetched material before it replaces anything: a chain that
is not a certificate, a key of another certificate, a key whose private
numbers are not its public key's or an expired leaf is a
failed fetch that touches no file; the run goes on and ends with status 1."""
from pathlib import Path

import pytest

from conftest import assert_log
from get_helpers import (ALL_FORCED, CURRENT, FAILED, PROMPT, cert_names, configure, entry,
                         file_texts, forced_get_with_override, fresh, module_server, put_files,
                         served, start_forced, temp_files, written)  # noqa: F401
from texts import entry_list

REFUSALS = {
    "not_certificate": "certificate payload: the chain holds no PEM certificate",
    "mismatched_key": "certificate payload: the key does not match the certificate",
    # the leaf's modulus and exponent, another key's private numbers
    "foreign_private_numbers":
        "certificate payload: the key's private numbers do not belong to its public key",
    # followed by the leaf's end instant
    "expired_leaf": "certificate payload: the certificate expired at ",
}


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory) as s:
        yield s


@pytest.mark.parametrize("fault", REFUSALS)
def test_refused_material_touches_nothing(talven, fresh, fault):
    name = f"{fault}.test"
    e, before, p = forced_get_with_override(talven, fresh, name, {"payload_fault": fault})
    assert p.returncode == 1
    assert_log(p.stderr, [PROMPT, start_forced(name)])
    head = CURRENT + entry_list([e])
    out = p.stdout.decode()
    assert out.startswith(head + FAILED + REFUSALS[fault]), out
    assert out.count("\n") == head.count("\n") + 1
    if fault == "expired_leaf":
        assert out.endswith("Z\n")
    assert file_texts(e) == before
    assert temp_files(*{Path(f).parent for f in e[1:]}) == []


def test_get_all_goes_on_after_a_refusal(talven, fresh):
    bad, good = "bad.test", "good.test"
    for n in (bad, good):
        fresh.mint(n)
    fresh.set_override(bad, {"payload_fault": "mismatched_key"})
    eb, eg = entry(talven.dir, bad, "b"), entry(talven.dir, good, "g")
    put_files(eb)
    before = file_texts(eb)
    configure(talven, fresh, [eb, eg])
    p = talven.run("get", "all", "-f")
    assert p.returncode == 1
    assert_log(p.stderr, [ALL_FORCED, start_forced(bad), start_forced(good)])
    assert p.stdout.decode().endswith(
        FAILED + REFUSALS["mismatched_key"] + "\n"
        + f"证书文件夹 {talven.dir / 'g'} 不存在，自动创建...\n" + written(good))
    assert cert_names(fresh) == [bad, good]
    assert file_texts(eb) == before
    assert file_texts(eg) == served(fresh, good)
