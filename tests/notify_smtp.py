#!/usr/bin/python3
# A real SMTP server for the alarm mail tests (Debian's aiosmtpd): plain, with
# STARTTLS, or TLS from the start, optionally with a login. Every message it
# takes is written to DIR as msg-N.eml (the bytes received) with msg-N.json
# beside it (envelope sender and recipients, whether TLS was on, the login).
# DIR/ready appears once the server listens; it runs until SIGTERM.
import argparse
import json
import os
import signal
import ssl
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Handler:
    def __init__(self, out):
        self.out = out
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            n = self.count
        base = os.path.join(self.out, "msg-%d" % n)
        login = getattr(session, "auth_data", None)
        if isinstance(login, bytes):
            login = login.decode("utf-8", "replace")
        meta = {"from": envelope.mail_from, "rcpt": envelope.rcpt_tos,
                "tls": session.ssl is not None
                or server.transport.get_extra_info("ssl_object") is not None, "login": login}
        with open(base + ".json", "w") as f:
            json.dump(meta, f)
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 OK"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--dir", required=True)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--user")
    p.add_argument("--password")
    a = p.parse_args()

    kwargs = {}
    ctx = None
    if a.tls != "none":
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(a.cert, a.key)
    if a.tls == "starttls":
        kwargs["tls_context"] = ctx
    if a.user:
        def check(server, session, envelope, mechanism, data):
            ok = isinstance(data, LoginPassword) and data.login.decode() == a.user \
                and data.password.decode() == a.password
            return AuthResult(success=ok, handled=False, auth_data=data.login if ok else None)
        kwargs["authenticator"] = check
        kwargs["auth_require_tls"] = True

    controller = Controller(Handler(a.dir), hostname="127.0.0.1", port=a.port,
                            ssl_context=ctx if a.tls == "implicit" else None, **kwargs)
    controller.start()
    with open(os.path.join(a.dir, "ready"), "w") as f:
        f.write("%d\n" % a.port)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    while not done.wait(1):
        pass
    controller.stop()


if __name__ == "__main__":
    main()
