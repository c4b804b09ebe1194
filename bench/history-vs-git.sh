#!/usr/bin/env bash
# Recording a site's history against git, in one run, on a generated site of 10,000 files
# (about 100 MB in 100 folders): the first commit, a commit of the unchanged folder and a commit
# after one file changed. Ours: `dorsk-dev commit --medir`, which times the recording alone
# (the key file's Argon2 is paid once per login in the panel); git: `git add -A && git commit`
# on a copy of the site. Prints each time and the ratio git/ours (above 1: ours is faster).
#                                                         bench/history-vs-git.sh [build-dir]
set -euo pipefail
build=${1:-build}
dev=$(realpath "$build/bin/dorsk-dev")
command -v git >/dev/null || { echo "history-vs-git: git is missing" >&2; exit 1; }
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT

/usr/bin/python3 - "$tmp/sitio" <<'PY'
import os, random, sys
raiz = sys.argv[1]
r = random.Random(7)
for i in range(10000):
    d = os.path.join(raiz, f"seccion{i % 100:03d}")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, f"entrada{i:05d}.md"), "w") as f:
        f.write(f"+++\ntitle = \"Entrada {i}\"\n+++\n" + r.randbytes(5000).hex())
PY
touch -d '1 minute ago' $(find "$tmp/sitio" -type f)  # written before the first recording began
cp -a "$tmp/sitio" "$tmp/git"
echo secreto >"$tmp/pase"
"$dev" init "$tmp/h" --pass-file "$tmp/pase" >/dev/null
git -C "$tmp/git" init -q
git -C "$tmp/git" config user.name bench
git -C "$tmp/git" config user.email bench@localhost

ours() { "$dev" commit "$tmp/h" "$tmp/sitio" -m "$1" --pass-file "$tmp/pase" --medir 2>&1 >/dev/null | awk '/^versionar:/ { print $2 }'; }
theirs() {
  local a=$(date +%s%N)
  (cd "$tmp/git" && git add -A && git commit -q --allow-empty -m "$1")
  local b=$(date +%s%N)
  awk -v ns=$((b - a)) 'BEGIN { print ns / 1e9 }'
}
row() { awk -v n="$1" -v o="$2" -v g="$3" 'BEGIN { printf "%-10s ours %.3f s, git %.3f s, ratio %.2f\n", n, o, g, g / o }'; }

row primero "$(ours primero)" "$(theirs primero)"
row igual "$(ours igual)" "$(theirs igual)"
for d in sitio git; do echo "cambio" >>"$tmp/$d/seccion042/entrada04242.md"; done
row un-archivo "$(ours cambio)" "$(theirs cambio)"
du -sh "$tmp/h" "$tmp/git/.git" | sed 's|'"$tmp"'/||'
