#!/usr/bin/env python3
"""A stand-in cloud for tests: a small HTTPS server on loopback.

It serves the cloud's endpoints (pairing, report, unlink, identity tokens) the
way a cloud instance answers them, and any path can be given a fixed answer
instead: a status, a body, headers, a redirect, a huge or chunked or slow
body, a delay, or silence. Standard library only.

Usage: ersatz_cloud.py --zertifikat CRT --schluessel KEY [--klar]
  --klar serves plain HTTP (for the loopback-http case).
Prints "port N" once listening on 127.0.0.1. Then reads one JSON command per
line on standard input and answers each with one JSON line on standard output:
  {"befehl": "cloud", "code": C, "schluessel": K, "kern": {...},
   "aktiv": K or null, "ausweise": {token: ausweis object}}
      set any of the cloud's state ("aktiv" is the module key it knows)
  {"befehl": "regel", "pfad": P, "methode": M (optional), "antwort": A}
      answer P (and M) with A instead of the cloud's logic:
      "status" (200), "json" (a value) or "koerper" (text), "kopf" {name: value},
      "groesse" N (N bytes of "x"), "stueckweise" true (chunked, no length),
      "teile" N and "pause" S (a body in N pieces with S seconds between),
      "verzoegerung" S (before the status line), "stumm" true (never answer)
  {"befehl": "regeln_loeschen"}
  {"befehl": "anfragen"}  -> {"anfragen": [{"methode", "pfad", "kopf", "koerper"}]}
  {"befehl": "zustand"}   -> the cloud's state
  {"befehl": "ende"}
"""

import argparse
import http.server
import json
import socket
import ssl
import sys
import threading
import time

sperre = threading.Lock()
ende = threading.Event()
zustand = {"code": "", "schluessel": "", "kern": {}, "aktiv": None, "ausweise": {}}
regeln = {}
anfragen = []

HOECHSTENS = 16 * 1024 * 1024


class Bearbeiter(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ErsatzCloud"
    sys_version = ""

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.bearbeiten()

    def do_POST(self):
        self.bearbeiten()

    def do_PUT(self):
        self.bearbeiten()

    def do_DELETE(self):
        self.bearbeiten()

    def do_HEAD(self):
        self.bearbeiten()

    def bearbeiten(self):
        self.close_connection = True
        laenge = int(self.headers.get("Content-Length") or 0)
        koerper = self.rfile.read(min(laenge, HOECHSTENS)) if laenge > 0 else b""
        pfad = self.path.split("?", 1)[0]
        with sperre:
            anfragen.append({
                "methode": self.command,
                "pfad": self.path,
                "kopf": {k.lower(): v for k, v in self.headers.items()},
                "koerper": koerper.decode("utf-8", "replace"),
            })
            regel = regeln.get((pfad, self.command)) or regeln.get((pfad, None))
        if regel is not None:
            self.regelAntworten(regel)
        else:
            status, objekt = self.cloud(pfad, koerper)
            self.senden(status, json.dumps(objekt).encode(), {"Content-Type": "application/json"})

    def cloud(self, pfad, koerper):
        try:
            daten = json.loads(koerper.decode("utf-8")) if koerper else {}
        except (ValueError, UnicodeDecodeError):
            daten = None
        schluessel = self.headers.get("X-VOK-Modul-Schluessel")
        with sperre:
            if pfad == "/api/kern/verknuepfen" and self.command == "POST":
                if not isinstance(daten, dict) or not zustand["code"] or daten.get("code") != zustand["code"]:
                    return 401, {"fehler": "code"}
                zustand["aktiv"] = zustand["schluessel"]
                return 200, {"modul_schluessel": zustand["schluessel"], "kern": zustand["kern"]}
            bekannt = zustand["aktiv"] is not None and schluessel == zustand["aktiv"]
            if pfad == "/api/kern/verknuepfen" and self.command == "DELETE":
                if not bekannt:
                    return 401, {"fehler": "modul"}
                zustand["aktiv"] = None
                return 200, {"ok": True}
            if pfad == "/api/kern/melden" and self.command == "POST":
                if not bekannt:
                    return 401, {"fehler": "modul"}
                return 200, {"ok": True}
            if pfad == "/api/kern/ausweis" and self.command == "POST":
                if not bekannt:
                    return 401, {"fehler": "modul"}
                token = daten.get("ausweis") if isinstance(daten, dict) else None
                ausweis = zustand["ausweise"].get(token) if isinstance(token, str) else None
                if ausweis is None:
                    return 401, {"fehler": "ausweis"}
                return 200, {"ausweis": ausweis}
        return 404, {"fehler": "pfad"}

    def senden(self, status, koerper, kopf):
        self.send_response(status)
        for name, wert in kopf.items():
            self.send_header(name, wert)
        self.send_header("Content-Length", str(len(koerper)))
        self.send_header("Connection", "close")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(koerper)

    def regelAntworten(self, r):
        if r.get("stumm"):
            ende.wait()
            return
        if r.get("verzoegerung"):
            if ende.wait(float(r["verzoegerung"])):
                return
        status = int(r.get("status", 200))
        kopf = dict(r.get("kopf", {}))
        if "json" in r:
            koerper = json.dumps(r["json"]).encode()
            kopf.setdefault("Content-Type", "application/json")
        elif "groesse" in r:
            koerper = None
        else:
            koerper = r.get("koerper", "").encode()
        groesse = int(r.get("groesse", 0)) if koerper is None else len(koerper)
        stueckweise = bool(r.get("stueckweise"))
        teile = max(1, int(r.get("teile", 1)))
        pause = float(r.get("pause", 0))

        self.send_response(status)
        for name, wert in kopf.items():
            self.send_header(name, wert)
        if stueckweise:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(groesse))
        self.send_header("Connection", "close")
        self.end_headers()

        def stuecke():
            if koerper is not None:
                schritt = max(1, -(-len(koerper) // teile))
                for i in range(0, len(koerper), schritt):
                    yield koerper[i:i + schritt]
            else:
                rest = groesse
                schritt = max(1, min(65536, -(-groesse // teile)))
                while rest > 0:
                    n = min(schritt, rest)
                    rest -= n
                    yield b"x" * n

        try:
            erstes = True
            for stueck in stuecke():
                if not erstes and pause and ende.wait(pause):
                    return
                erstes = False
                if stueckweise:
                    self.wfile.write(b"%x\r\n" % len(stueck) + stueck + b"\r\n")
                else:
                    self.wfile.write(stueck)
                self.wfile.flush()
            if stueckweise:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client stopped reading: that is what some tests want


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, kontext):
        self.kontext = kontext
        super().__init__(("127.0.0.1", 0), Bearbeiter)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread, so a client
        # that never completes it stalls nobody else.
        if self.kontext is not None:
            try:
                request.settimeout(10)
                request = self.kontext.wrap_socket(request, server_side=True)
                request.settimeout(None)
            except (OSError, ssl.SSLError):
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        except OSError:
            pass

    def handle_error(self, request, client_address):
        pass


def befehl(b):
    art = b.get("befehl")
    with sperre:
        if art == "cloud":
            for k in ("code", "schluessel", "kern", "aktiv", "ausweise"):
                if k in b:
                    zustand[k] = b[k]
            return {"ok": True}
        if art == "regel":
            regeln[(b["pfad"], b.get("methode"))] = b.get("antwort", {})
            return {"ok": True}
        if art == "regeln_loeschen":
            regeln.clear()
            return {"ok": True}
        if art == "anfragen":
            return {"anfragen": list(anfragen)}
        if art == "zustand":
            return dict(zustand)
    return {"ok": False}


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--zertifikat", required=True)
    a.add_argument("--schluessel", required=True)
    a.add_argument("--klar", action="store_true")
    args = a.parse_args()
    kontext = None
    if not args.klar:
        kontext = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        kontext.load_cert_chain(args.zertifikat, args.schluessel)
    server = Server(kontext)
    faden = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05}, daemon=True)
    faden.start()
    print("port %d" % server.server_address[1], flush=True)
    for zeile in sys.stdin:
        zeile = zeile.strip()
        if not zeile:
            continue
        try:
            b = json.loads(zeile)
        except ValueError:
            print(json.dumps({"ok": False}), flush=True)
            continue
        if b.get("befehl") == "ende":
            break
        print(json.dumps(befehl(b)), flush=True)
    ende.set()
    server.shutdown()
    server.server_close()


if __name__ == "__main__":
    main()
