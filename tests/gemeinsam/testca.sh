#!/bin/sh
# A private certificate authority for tests of TLS clients: every test
# server presents server.crt, clients trust ca.crt through SSL_CERT_FILE.
# Usage: testca.sh DIR   (creates DIR if needed)
# DIR/ca.crt ca.key: the test CA; DIR/server.crt server.key: signed by it for
# localhost, 127.0.0.1 and ::1; DIR/fremd.crt fremd.key: a self-signed
# certificate for the same names that no client trusts.
set -eu
ordner=$1
mkdir -p "$ordner"
cd "$ordner"
kurve="-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
namen="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
openssl req -x509 $kurve -days 3 -subj /CN=vok-test-ca -keyout ca.key -out ca.crt \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign >/dev/null 2>&1
openssl req $kurve -subj /CN=localhost -keyout server.key -out server.csr >/dev/null 2>&1
printf '%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$namen" >server.ext
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 3 \
  -extfile server.ext -out server.crt >/dev/null 2>&1
openssl req -x509 $kurve -days 3 -subj /CN=localhost -addext "$namen" -keyout fremd.key -out fremd.crt \
  >/dev/null 2>&1
rm -f server.csr server.ext ca.srl
