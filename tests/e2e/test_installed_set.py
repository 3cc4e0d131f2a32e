"""The set a plain `get` finds on disk is believed only as far as talven can
show it installed it: outputs are built without a fetch only from a chain
and key that still hash to the digests the run record kept at install; a
set renamed there by someone who may write the directory is fetched again.
Weak keys are installed, and said."""
import json
import os

import pytest

from conftest import Talven, log_records
from get_helpers import CERT_PATH, fresh, module_server, q  # noqa: F401
from test_hostile_dirs import base, other  # noqa: F401  (fixtures)


@pytest.fixture(scope="module")
def srv(tmp_path_factory):
    with module_server(tmp_path_factory) as s:
        yield s


def files(d, name):
    return {k: d / f"{name}-{k}.pem" for k in ("full", "key", "info")}


def config(srv, d, names, outputs):
    """Entries `names` with their files in `d`; `outputs` maps a name to its
    one combined output."""
    lines = [f"server: {q(srv.url)}", f"rsapublickey: {q(srv.public_key)}", "domains:"]
    for n in names:
        f = files(d, n)
        lines += [f"    - name: {q(n)}", f"      certfile: {q(str(f['full']))}",
                  f"      keyfile: {q(str(f['key']))}", f"      infofile: {q(str(f['info']))}"]
        if n in outputs:
            lines += ["      outputs:", f"          - path: {q(str(outputs[n]))}",
                      "            format: combined", "            mode: \"0640\""]
    return "\n".join(lines) + "\n"


def test_a_set_renamed_over_another_entrys_names_is_fetched_not_built_into_its_output(
        tmp_path, base, other, fresh):  # noqa: F811
    """In a directory its group may write, a member renames entry b's chain,
    key and details onto entry a's names. a's output must not be rebuilt
    from them (it would then hold b's key): a is fetched again, although
    b's leaf outlives a's."""
    fresh.mint("a")
    fresh.mint("b", days=200)
    d = base / "shared"
    d.mkdir()
    d.chmod(0o775)
    os.chown(d, 0, other.gid)
    out = d / "a-both.pem"
    talven = Talven(tmp_path)
    talven.conf.write_text(config(fresh, d, ["a", "b"], {"a": out}))
    assert talven.run("get", "all", "-f").returncode == 0
    a, b = fresh.expected("a"), fresh.expected("b")
    assert out.read_text() == a["key"] + a["fullchain"]

    fa, fb = files(d, "a"), files(d, "b")
    script = " && ".join(f"mv {fb[k]} {fa[k]}" for k in ("full", "key", "info"))
    p = other.run(script, base)
    assert p.returncode == 0, p.stderr

    fresh.reset_stats()
    p = talven.run("get", "all")
    assert p.returncode == 0, p.log
    assert b["key"] not in out.read_text()
    assert out.read_text() == a["key"] + a["fullchain"]
    assert fa["key"].read_text() == a["key"] and fa["full"].read_text() == a["fullchain"]
    assert fb["key"].read_text() == b["key"]
    assert len(fresh.requests(CERT_PATH)) == 2  # a mended, b missing
    assert any(r.startswith("the files of a on disk are not a whole set: an output is missing or stale, "
                            "and the chain and key on disk are not the ones last installed")
               for r in log_records(p.stderr))


def test_outputs_are_built_from_disk_only_while_the_pair_is_the_installed_one(tmp_path, fresh):
    """The everyday case stays without a request; a record kept before the
    digests (none in it) gets one fetch, after which the digests are kept."""
    fresh.mint("web")
    d = tmp_path / "certs"
    out = tmp_path / "both.pem"
    talven = Talven(tmp_path)
    talven.conf.write_text(config(fresh, d, ["web"], {}))
    assert talven.run("get", "-f", input="0\n").returncode == 0
    state = talven.conf.with_name(talven.conf.name + ".state")
    rec = json.loads(state.read_text())["entries"][0]
    assert len(rec["chain_sha256"]) == 64 and len(rec["key_sha256"]) == 64

    talven.conf.write_text(config(fresh, d, ["web"], {"web": out}))
    fresh.reset_stats()
    assert talven.run("get", input="0\n").returncode == 0
    assert out.exists() and fresh.requests(CERT_PATH) == []

    # The record as an older build wrote it: the output is fetched for.
    doc = json.loads(state.read_text())
    for e in doc["entries"]:
        del e["chain_sha256"], e["key_sha256"]
    state.write_text(json.dumps(doc, indent=1) + "\n")
    out.unlink()
    p = talven.run("get", input="0\n")
    assert p.returncode == 0, p.log
    assert out.exists() and len(fresh.requests(CERT_PATH)) == 1
    assert "chain_sha256" in state.read_text()


@pytest.mark.parametrize("key_size, weakness", [(1024, "RSA key of 1024 bits"), (2048, None)])
def test_a_weak_key_is_installed_with_a_warning_and_noted_by_status(tmp_path, fresh, key_size,
                                                                     weakness):
    fresh.mint("web", key_size=key_size)
    talven = Talven(tmp_path)
    talven.conf.write_text(config(fresh, tmp_path / "certs", ["web"], {}))
    p = talven.run("get", "-f", input="0\n")
    assert p.returncode == 0, p.log
    warnings = [r for r in log_records(p.stderr) if "weak key" in r]
    assert warnings == ([f"warning: web has a weak key: {weakness}\n"] if weakness else [])
    p = talven.run("status", "--json")
    st = json.loads(p.stdout)[0]
    assert (p.returncode, st["state"], st["weak_key"]) == (0, "ok", weakness)
    line = talven.run("status").stdout.decode()
    assert line.rstrip("\n").endswith(f"weak key: {weakness}" if weakness else "  -")
