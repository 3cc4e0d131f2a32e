#!/usr/bin/python3
"""The reference server as the benchmark runs it: `devserver.py serve` over
HTTPS on 127.0.0.1, except that its request log stays in memory (read over
its /_stats address) instead of being rewritten to a file after every
request, which at thousands of requests per run would cost the machine far
more than the client being measured.

    bench/benchserver.py STORE READY_FILE
"""
import json
import os
import signal
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools" / "devserver"))
import devhttp  # noqa: E402
import devstore  # noqa: E402


def main():
    store, ready_file = os.path.abspath(sys.argv[1]), sys.argv[2]
    stats = devhttp.Stats(None)
    srv = devhttp.DevHTTPServer(("127.0.0.1", 0), store, stats, devhttp.tls_context(store),
                                quiet=True)
    url = f"https://127.0.0.1:{srv.server_address[1]}"
    ready = {"url": url, "public_key": devstore.public_key_text(srv.private_key),
             "ca_file": os.path.join(store, devstore.CA_CERT),
             "stats_url": url + devhttp.STATS_PATH}

    def stop(signum, frame):
        raise KeyboardInterrupt
    signal.signal(signal.SIGTERM, stop)
    devstore.write_atomic(ready_file, json.dumps(ready) + "\n")
    try:
        srv.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        srv.server_close()


if __name__ == "__main__":
    main()
