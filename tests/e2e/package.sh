#!/usr/bin/env bash
# The Debian package, built by scripts/make-deb into a temporary folder and
# read back with dpkg-deb: its name, its control fields (Depends with the
# libtermkey runtime), every file with its owner and mode, a stripped
# program that runs, the manual page and changelog compressed with gzip -9n,
# and the machine-readable copyright file holding LICENSE; lintian, where
# installed, reports no error.
set -euo pipefail
bin=$(realpath "$1")
build=$(dirname "$bin")
root=$(cd "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../.." && pwd)
fail() { echo "FAIL: $*"; exit 1; }

[ -f "$build/cmake_install.cmake" ] || { echo "SKIP: $build is not a CMake build tree"; exit 77; }
for tool in dpkg-deb dpkg-shlibdeps dpkg-parsechangelog readelf; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (dpkg-dev, binutils)"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
deb=$("$root/scripts/make-deb" "$build" "$work/out" 2>"$work/make-deb.log") ||
  fail "make-deb failed: $(cat "$work/make-deb.log")"
[ -s "$work/make-deb.log" ] && fail "make-deb warned: $(cat "$work/make-deb.log")"
version=$(dpkg-parsechangelog -l "$root/packaging/changelog" -S Version)
arch=$(dpkg --print-architecture)
[ "$deb" = "$work/out/spanlet_${version}_${arch}.deb" ] || fail "the package is $deb"
[ "$(ls -A "$work/out")" = "spanlet_${version}_${arch}.deb" ] || fail "make-deb left: $(ls -A "$work/out")"

# --- control fields -----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = spanlet ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
depends=$(field Depends)
grep -qE '(^|, )libtermkey1( \(>= [0-9.]+\))?(,|$)' <<<"$depends" || fail "Depends lacks libtermkey1: $depends"
grep -qE '(^|, )libc6 \(>= ' <<<"$depends" || fail "Depends lacks libc6: $depends"
grep -qE '^[0-9]+$' <<<"$(field Installed-Size)" || fail "Installed-Size: $(field Installed-Size)"
for name in Maintainer Section Priority Description; do
  [ -n "$(field "$name")" ] || fail "no $name field"
done
info=$(dpkg-deb -I "$deb")
grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +control' <<<"$info" || fail "no control file: $info"
grep -qE '^ +[0-9]+ bytes, +[0-9]+ lines +md5sums' <<<"$info" || fail "no md5sums: $info"

# --- files, owners and modes --------------------------------------------------
dpkg-deb -c "$deb" | awk '{ print $1, $2, $6 }' >"$work/contents"
cat >"$work/expected" <<'EOF'
drwxr-xr-x root/root ./
drwxr-xr-x root/root ./usr/
drwxr-xr-x root/root ./usr/bin/
-rwxr-xr-x root/root ./usr/bin/spanlet
drwxr-xr-x root/root ./usr/share/
drwxr-xr-x root/root ./usr/share/doc/
drwxr-xr-x root/root ./usr/share/doc/spanlet/
-rw-r--r-- root/root ./usr/share/doc/spanlet/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/spanlet/copyright
drwxr-xr-x root/root ./usr/share/lintian/
drwxr-xr-x root/root ./usr/share/lintian/overrides/
-rw-r--r-- root/root ./usr/share/lintian/overrides/spanlet
drwxr-xr-x root/root ./usr/share/man/
drwxr-xr-x root/root ./usr/share/man/man1/
-rw-r--r-- root/root ./usr/share/man/man1/spanlet.1.gz
drwxr-xr-x root/root ./usr/share/spanlet/
-rw-r--r-- root/root ./usr/share/spanlet/SPANLET.HLP
-rw-r--r-- root/root ./usr/share/spanlet/license.txt
EOF
diff -u "$work/expected" "$work/contents" || fail "the package's files differ"

# --- what the files hold ------------------------------------------------------
tree=$work/tree
dpkg-deb -x "$deb" "$tree"
program=$tree/usr/bin/spanlet
sections=$(readelf -S -W "$program")
grep -qE ' \.(symtab|debug_[a-z]+|comment) ' <<<"$sections" && fail "the program is not stripped"
"$program" --version | grep -q '^Spanlet 2.1s' || fail "the packaged program does not run"
# gzip -9n: no file name (flag bit 3) and no time stamp (bytes 4 to 7) inside.
for gz in usr/share/man/man1/spanlet.1.gz usr/share/doc/spanlet/changelog.Debian.gz; do
  header=$(od -An -tx1 -N8 "$tree/$gz" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] || fail "$gz is not gzip"
  (( (0x${header:6:2} & 0x08) == 0 )) || fail "$gz holds a file name"
  [ "${header:8:8}" = 00000000 ] || fail "$gz holds a time stamp"
  [ "$(od -An -tx1 -j8 -N1 "$tree/$gz" | tr -d ' ')" = 02 ] || fail "$gz is not compressed with -9"
done
gzip -dc "$tree/usr/share/man/man1/spanlet.1.gz" | cmp -s - "$root/doc/spanlet.1" || fail "the manual page differs"
gzip -dc "$tree/usr/share/doc/spanlet/changelog.Debian.gz" | cmp -s - "$root/packaging/changelog" ||
  fail "the changelog differs"
for name in SPANLET.HLP license.txt; do
  cmp -s "$tree/usr/share/spanlet/$name" "$root/data/$name" || fail "usr/share/spanlet/$name differs"
done
copyright=$tree/usr/share/doc/spanlet/copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "the copyright file is not in the machine-readable format"
grep -qx 'Files: \*' "$copyright" || fail "copyright: no Files: *"
grep -qx "Copyright: $(sed -n 's/^Copyright (c) //p' "$root/LICENSE")" "$copyright" || fail "copyright: no Copyright line"
[ "$(grep -c '^License: Expat$' "$copyright")" = 2 ] || fail "copyright: no Expat licence paragraph"
# The licence paragraph, undone, is LICENSE from "Permission" on.
sed -n '/^ Permission/,$p' "$copyright" | sed 's/^ //; s/^\.$//' >"$work/licence"
sed -n '/^Permission/,$p' "$root/LICENSE" | cmp -s - "$work/licence" || fail "copyright does not hold LICENSE"

# --- lintian ------------------------------------------------------------------
if command -v lintian >/dev/null; then
  lintian "$deb" >"$work/lintian" 2>&1 || true
  grep -E '^E: ' "$work/lintian" && fail "lintian reports errors"
  sed 's/^/lintian: /' "$work/lintian"
else
  echo "lintian is not installed (scripts/install-deps deb): not run"
fi
echo "package $(basename "$deb"): $(wc -l <"$work/contents") entries, Depends: $depends"
