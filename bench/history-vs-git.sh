#!/usr/bin/env bash
# Recording a site's history against git, in one run, on a generated site of 10,000 files
# (about 100 MB in 100 folders): the first commit, a commit of the unchanged folder and a commit
# after one file changed. Ours: `dorsk-dev commit --medir`, which times the recording alone
# (the key file's Argon2 is paid once per login in the panel); git: `git add -A && git commit`
# on a copy of the site. Prints each time and the ratio git/ours (above 1: ours is faster).
# Then reading one file's history over 1,000 commits: `dorsk-dev historia` against
# `git log --first-parent --format='%H %at %s' -- FILE`, whole processes, on the same history
# (built by bench/historia_generar in ours and through `git fast-import`).
#                                                         bench/history-vs-git.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
dev=$(realpath "$build/bin/dorsk-dev")
requerir git
carpeta_temporal tmp

generar_notas "$tmp/sitio"
touch -d '1 minute ago' $(find "$tmp/sitio" -type f)  # written before the first recording began
cp -a "$tmp/sitio" "$tmp/git"
echo secreto >"$tmp/pase"
"$dev" init "$tmp/h" --pass-file "$tmp/pase" >/dev/null
git -C "$tmp/git" init -q
git -C "$tmp/git" config user.name bench
git -C "$tmp/git" config user.email bench@localhost

ours() { "$dev" commit "$tmp/h" "$tmp/sitio" -m "$1" --pass-file "$tmp/pase" --medir 2>&1 >/dev/null | awk '/^versionar:/ { print $2 }'; }
theirs() { ns_a_s "$(cronometrar /dev/null bash -c 'cd "$1" && git add -A && git commit -q --allow-empty -m "$2"' _ "$tmp/git" "$1")"; }
row() { awk -v n="$1" -v o="$2" -v g="$3" 'BEGIN { printf "%-10s ours %.3f s, git %.3f s, ratio %.2f\n", n, o, g, g / o }'; }

row primero "$(ours primero)" "$(theirs primero)"
row igual "$(ours igual)" "$(theirs igual)"
for d in sitio git; do echo "cambio" >>"$tmp/$d/seccion042/entrada04242.md"; done
row un-archivo "$(ours cambio)" "$(theirs cambio)"
du -sh "$tmp/h" "$tmp/git/.git" | sed 's|'"$tmp"'/||'

"$(dirname "$dev")/../bench/historia_generar" "$tmp/hl" "$tmp/sitio-largo" 1000 >"$tmp/flujo"
git init -q "$tmp/git-largo"
git -C "$tmp/git-largo" fast-import --quiet <"$tmp/flujo"
lapso() { ns_a_s "$(cronometrar "$tmp/filas" "$@")"; }
o=$(lapso "$dev" historia "$tmp/hl" seccion3/objetivo.md)
filas=$(wc -l <"$tmp/filas")
g=$(lapso git -C "$tmp/git-largo" log main --first-parent --format='%H %at %s' -- seccion3/objetivo.md)
row historia "$o" "$g"
echo "historia: $filas rows of 1,000 commits in ours, $(wc -l <"$tmp/filas") in git"
