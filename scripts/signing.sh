#!/usr/bin/env bash
# Checks the release's Authenticode signatures: makes a throwaway self-signed code-signing
# certificate with openssl, builds the release of PRESET with it in a build folder of its own
# (what the archive holds, packed as the package target packs it), and checks with
# `osslsigncode verify` that Orvel.exe and Dovetrim.exe in the archive and the installer package
# carry a valid signature of that certificate, and that a copy of each changed after signing
# fails the check. Prints what it checked; the exit status is the verdict.
#
# Usage: scripts/signing.sh [PRESET]   (win64 or win32; default win64)
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-win64}
root=build/signing-$preset
dir=$root/build

rm -rf "$root"
mkdir -p "$root/certificate" "$root/unpacked"
key=$root/certificate
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 2 -subj "/CN=Castwick test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$key/key.pem" -out "$key/cert.pem" \
  >"$root/openssl.log" 2>&1
printf 'throwaway-%s\n' "$RANDOM$RANDOM" >"$key/password"
openssl pkcs12 -export -inkey "$key/key.pem" -in "$key/cert.pem" -passout "file:$key/password" \
  -out "$key/signing.p12" >>"$root/openssl.log" 2>&1

cmake --preset "$preset" -B "$dir" -DCASTWICK_SIGNING_PKCS12="$PWD/$key/signing.p12" \
  -DCASTWICK_SIGNING_PASSWORD_FILE="$PWD/$key/password" >/dev/null
{ cmake --build "$dir" -j "$(nproc)" --target release_contents &&
  (cd "$dir" && cpack --config CPackConfig.cmake); } >"$root/build.log" 2>&1 ||
  { echo "the signed build failed; see $root/build.log" >&2; exit 1; }
zip=$(awk '/\.zip$/ { print $2 }' "$dir/package/SHA256SUMS")
msi=$(awk '/\.msi$/ { print $2 }' "$dir/package/SHA256SUMS")
(cd "$root/unpacked" && cmake -E tar xf "../build/package/$zip")
(cd "$dir/package" && sha256sum --quiet -c SHA256SUMS) ||
  { echo "SHA256SUMS does not match the signed release" >&2; exit 1; }

failures=0
verify() {  # verify FILE: the check osslsigncode makes against the throwaway certificate
  osslsigncode verify -CAfile "$key/cert.pem" -in "$1" >"$root/verify.log" 2>&1
}
for file in "$root"/unpacked/*/Orvel.exe "$root"/unpacked/*/Dovetrim.exe "$dir/package/$msi"; do
  name=$(basename "$file")
  if verify "$file"; then
    echo "signed and valid: $name"
  else
    echo "NOT validly signed: $name" >&2
    cat "$root/verify.log" >&2
    failures=$((failures + 1))
  fi
  # One byte of the signed content changed (a byte in the middle of the file, which the
  # signature covers): the check must fail.
  changed=$root/changed-$name
  cp "$file" "$changed"
  offset=$(($(stat -c %s "$changed") / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 "$changed" | tr -d ' ')
  printf '%b' "\\$(printf '%03o' $(((byte + 1) % 256)))" |
    dd of="$changed" bs=1 seek="$offset" conv=notrunc status=none
  if verify "$changed"; then
    echo "a changed $name still passes the check" >&2
    failures=$((failures + 1))
  else
    echo "changed after signing, refused: $name"
  fi
done
((failures == 0)) || { echo "signing: $failures checks failed" >&2; exit 1; }
echo "signing: every program and the package are signed, and a change after signing is found"
