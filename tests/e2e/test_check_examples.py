"""Every example configuration of the repository passes `talven check`:
dist/config.example.yml, the README's, and the Ansible role's group_vars
rendered through its template, commented examples included.

The examples are written for their host: its accounts, its directories,
the server's real key. Here the elided key is a real one, an account this
machine lacks becomes root, every absolute path moves under a scratch
directory, and there the directories the example expects its host to have
(the node exporter's) and the password files exist."""
import base64
import grp
import json
import os
import pwd
import re
from pathlib import Path

import jinja2
import pytest
import yaml
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import rsa

ROOT = Path(__file__).resolve().parents[2]
ELIDED_KEY = "MIIBCgKCAQEAv3...IDAQAB"
SERVER = "https://certs.example.com:8443"
KEY = base64.b64encode(rsa.generate_private_key(65537, 2048).public_key().public_bytes(
    serialization.Encoding.DER, serialization.PublicFormat.PKCS1)).decode()


def account(name, group):
    try:
        (grp.getgrnam if group else pwd.getpwnam)(name)
        return name
    except KeyError:
        return "root"


def for_this_host(text, base):
    """The example as it reads on its host, moved under `base`."""
    text = text.replace(ELIDED_KEY, KEY)
    text = re.sub(r"(?<=[ \"'])/(?=[a-z])", f"{base}/", text)
    text = re.sub(r"([\"']?)\b(owner|group)\1: ([\"']?)([\w.-]+)\3",
                  lambda m: f"{m[1]}{m[2]}{m[1]}: {m[3]}{account(m[4], m[2] == 'group')}{m[3]}",
                  text)
    for m in re.finditer(r"^\s*prometheus: \"?([^\"\n]+)\"?$", text, re.M):
        Path(m[1]).parent.mkdir(parents=True, exist_ok=True)
    for m in re.finditer(r"passwordfile\"?: \"?(/[^\"\n,}]+)", text):
        Path(m[1]).parent.mkdir(parents=True, exist_ok=True)
        Path(m[1]).write_text("secret\n")
    return text


def readme_examples():
    """The README's configuration blocks; one that shows only entries and
    settings gets the server and key of the first."""
    blocks = re.findall(r"^```yaml\n(.*?)^```", (ROOT / "README.md").read_text(), re.M | re.S)
    out = []
    for b in blocks:
        if not re.search(r"^domains:", b, re.M) or re.search(r"^\s*\.\.\.$", b, re.M):
            continue  # not a configuration, or an excerpt
        if not b.startswith("server:"):
            b = f"server: {SERVER}\nrsapublickey: {ELIDED_KEY}\n" + b
        out.append(b)
    return out


def rendered_group_vars(group):
    """The role's configuration for a host of `group`, as its template
    writes it, with the group's commented settings taken in."""
    role = ROOT / "dist" / "ansible"
    values = yaml.safe_load((role / "roles/talven/defaults/main.yml").read_text())
    values.update(yaml.safe_load((role / "group_vars/all.yml").read_text()))
    own = (role / "group_vars" / f"{group}.yml").read_text()
    own = re.sub(r"^(\s*)# ?(\s*(- )?\w+: .*|\s*outputs:)$", r"\1\2", own, flags=re.M)
    values.update(yaml.safe_load(own))
    d = values["talven_cert_dir"]
    values["talven_resolved_entries"] = [
        {**e, "certfile": e.get("certfile", f"{d}/{e['name']}/fullchain.pem"),
         "keyfile": e.get("keyfile", f"{d}/{e['name']}/privkey.pem"),
         "infofile": e.get("infofile", f"{d}/{e['name']}/info.json")}
        for e in values["talven_entries"]]
    env = jinja2.Environment(trim_blocks=True, keep_trailing_newline=True,
                             undefined=jinja2.StrictUndefined)
    env.filters["to_json"] = lambda v, **kw: json.dumps(v, **kw)
    template = env.from_string((role / "roles/talven/templates/config.yml.j2").read_text())
    return template.render(ansible_managed="Ansible managed", **values)


def examples():
    yield "dist/config.example.yml", lambda: (ROOT / "dist/config.example.yml").read_text()
    for i, b in enumerate(readme_examples()):
        yield f"README.md block {i + 1}", lambda b=b: b
    for group in ("mail", "web"):
        yield f"group_vars/{group}.yml", lambda g=group: rendered_group_vars(g)


def test_the_readme_has_its_three_configurations():
    assert len(readme_examples()) == 3


@pytest.mark.parametrize("name,make", list(examples()), ids=[n for n, _ in examples()])
def test_an_example_passes_check(talven, name, make):
    base = talven.dir / "host"
    base.mkdir()
    text = make()
    assert "outputs:" in text or name != "group_vars/mail.yml"  # its commented outputs taken in
    talven.conf.write_text(for_this_host(text, base))
    p = talven.run("check")
    out = p.stdout.decode()
    assert p.returncode == 0, talven.conf.read_text() + out
    assert out.splitlines()[-1].startswith(f"{talven.conf}: 0 errors"), out
