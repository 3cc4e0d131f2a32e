#!/usr/bin/python3
"""Development and test certificate distribution server for talven.

Not a production server: it serves certificates signed by its own test CA,
keeps its keys unencrypted in a plain directory and has test hooks that
bend its replies. See README.md next to this file.
"""
import argparse
import json
import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import devhttp  # noqa: E402
import devstore  # noqa: E402


def cmd_init(args):
    pem = Path(args.server_key).read_bytes() if args.server_key else None
    devstore.init_store(args.store, args.server_key_size, pem)
    print(devstore.public_key_text(devstore.server_key(args.store)))


def cmd_pubkey(args):
    devstore.init_store(args.store, args.server_key_size)
    print(devstore.public_key_text(devstore.server_key(args.store)))


def cmd_mint(args):
    if args.hosts is None:
        hosts = None
    else:
        hosts = [h.strip() for h in args.hosts.split(",") if h.strip()]
    patch = json.loads(args.info_patch) if args.info_patch else None
    meta = devstore.mint(args.store, args.name, hosts=hosts, days=args.days,
                         not_after=args.not_after, not_before=args.not_before,
                         email=args.email, key_size=args.key_size, info_patch=patch)
    print(json.dumps(meta, ensure_ascii=False))


def cmd_remove(args):
    if not devstore.remove(args.store, args.name):
        sys.exit(f"devserver: no such name: {args.name}")


def cmd_list(args):
    print(json.dumps(devstore.list_names(args.store), ensure_ascii=False, indent=2))


def cmd_override(args):
    spec = None if args.clear else json.loads(args.json)
    if args.list:
        devstore.set_list_override(args.store, spec)
    else:
        devstore.set_override(args.store, args.name, spec)


def cmd_setting(args):
    devstore.set_setting(args.store, "gzip", args.gzip == "on")


def cmd_serve(args):
    devstore.init_store(args.store, args.server_key_size)
    store = os.path.abspath(args.store)
    stats_file = os.path.abspath(args.stats_file or os.path.join(store, devstore.STATS))
    stats = devhttp.Stats(stats_file)
    ctx = devhttp.tls_context(store) if args.tls else None
    srv = devhttp.DevHTTPServer((args.host, args.port), store, stats, ctx,
                                gzip_default=args.gzip, quiet=args.quiet)
    host = f"[{args.host}]" if ":" in args.host else args.host
    url = f"{'https' if args.tls else 'http'}://{host}:{srv.server_address[1]}"
    ready = {"url": url,
             "public_key": devstore.public_key_text(srv.private_key),
             "ca_file": os.path.join(store, devstore.CA_CERT) if args.tls else None,
             "stats_url": url + devhttp.STATS_PATH,
             "stats_file": stats_file,
             "store": store,
             "pid": os.getpid()}

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)  # before announcing: a quick stop exits cleanly

    line = json.dumps(ready, ensure_ascii=False)
    try:
        if args.ready_file:
            devstore.write_atomic(args.ready_file, line + "\n")
        print(line, flush=True)
        srv.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        srv.server_close()


def parser():
    p = argparse.ArgumentParser(prog="devserver.py", description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="cmd", required=True)

    def add(name, fn, help_text):
        sp = sub.add_parser(name, help=help_text)
        sp.add_argument("--store", required=True, help="store directory")
        sp.set_defaults(fn=fn)
        return sp

    sp = add("init", cmd_init, "create the store's keys and test CA; print the public key")
    sp.add_argument("--server-key-size", type=int, default=2048)
    sp.add_argument("--server-key", help="PEM file of an RSA private key to use instead")

    sp = add("pubkey", cmd_pubkey, "print the public key text for the client config")
    sp.add_argument("--server-key-size", type=int, default=2048)

    sp = add("serve", cmd_serve, "serve the store over HTTP or HTTPS")
    sp.add_argument("--host", default="127.0.0.1")
    sp.add_argument("--port", type=int, default=0, help="0 picks a free port")
    sp.add_argument("--tls", action="store_true", help="HTTPS with the store's test CA")
    sp.add_argument("--gzip", action="store_true",
                    help="gzip replies when the client accepts it")
    sp.add_argument("--ready-file", help="write the ready JSON here too")
    sp.add_argument("--stats-file", help="default: STORE/stats.json")
    sp.add_argument("--quiet", action="store_true", help="no per-request log lines")
    sp.add_argument("--server-key-size", type=int, default=2048)

    sp = add("mint", cmd_mint, "issue a key and certificate for a name")
    sp.add_argument("--name", required=True)
    sp.add_argument("--hosts", help="comma-separated DNS names or IPs (default: the name)")
    when = sp.add_mutually_exclusive_group()
    when.add_argument("--days", type=float, default=90)
    when.add_argument("--not-after", help="RFC 3339 expiry instant")
    sp.add_argument("--not-before", help="RFC 3339 start instant")
    sp.add_argument("--email")
    sp.add_argument("--key-size", type=int, default=2048)
    sp.add_argument("--info-patch", help="JSON object of members set in the details' Info")

    sp = add("remove", cmd_remove, "forget a name")
    sp.add_argument("--name", required=True)

    add("list", cmd_list, "print the names as JSON")

    sp = add("override", cmd_override, "set or clear a reply override")
    which = sp.add_mutually_exclusive_group(required=True)
    which.add_argument("--name")
    which.add_argument("--list", action="store_true", help="the list endpoint")
    what = sp.add_mutually_exclusive_group(required=True)
    what.add_argument("--json", help="the override object")
    what.add_argument("--clear", action="store_true")

    sp = add("setting", cmd_setting, "change a store setting")
    sp.add_argument("--gzip", choices=["on", "off"], required=True)
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    args.fn(args)


if __name__ == "__main__":
    main()
