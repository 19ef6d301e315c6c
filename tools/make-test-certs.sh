#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes throwaway TLS material for the HTTPS tests into the given directory:
#   ca.pem                     the test CA the library is told to trust
#   server.pem / server.key    for 127.0.0.1 and localhost, signed by the CA
#   wronghost.pem / .key       signed by the CA, but for another host name
#   selfsigned.pem / .key      for 127.0.0.1 and localhost, self-signed
# The keys never leave the build tree. Needs the openssl command.
set -eu
dir=${1:?usage: make-test-certs.sh OUTPUT_DIR}
mkdir -p "$dir"
cd "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

days=3650
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

key ca.key
openssl req -x509 -new -key ca.key -sha256 -days "$days" -subj "/CN=Tolvera Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -out ca.pem

# leaf NAME SUBJECT_CN SAN
leaf() {
  key "$1.key"
  openssl req -new -key "$1.key" -subj "/CN=$2" -out "$work/$1.csr"
  printf 'basicConstraints=CA:FALSE\nsubjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$3" \
    > "$work/$1.ext"
  openssl x509 -req -in "$work/$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial \
    -CAserial "$work/ca.srl" -days "$days" -sha256 -extfile "$work/$1.ext" -out "$1.pem" 2>/dev/null
}
leaf server 127.0.0.1 "IP:127.0.0.1,DNS:localhost"
leaf wronghost wrong.example "DNS:wrong.example"

key selfsigned.key
openssl req -x509 -new -key selfsigned.key -sha256 -days "$days" -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" -out selfsigned.pem
