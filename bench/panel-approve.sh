#!/usr/bin/env bash
# Approving a proposal in the panel against `git checkout` of the same change: a site folder of
# FILES small files (default 10,000) with a history; an agent's proposal (made with `dorsk-dev`)
# changes CHANGED of them (default 2,000: four fifths edited, one tenth added, one tenth
# removed); one POST /_/proposals/{id}/approve by an editor, timed with curl from the request to
# the redirect, applies it to the folder. git switches a checkout of the same folder from the
# same base commit to a commit of the same change (best of three). Both pinned to CPUS
# (default 0-1). Prints both times, the ratio git/approve and the processor times (on a shared
# machine the steadier figure). Goal: at least 1.0.
#   bench/panel-approve.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/comun.sh"
build=${1:-build}
CPUS=${CPUS:-0-1}
FILES=${FILES:-10000}
CHANGED=${CHANGED:-2000}
pelmo="$build/bin/pelmo"
dorsk="$build/bin/dorsk-dev"
requerir git curl taskset python3
requerir_construido "$pelmo" "$dorsk"
carpeta_temporal tmp

# The site and its changed copy: FILES files of about 1 KiB in 100 folders.
python3 - "$tmp/sitio" "$tmp/cambiado" "$FILES" "$CHANGED" <<'PY'
import os, sys
sitio, cambiado, n, m = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
def escribir(raiz, i, texto):
    ruta = os.path.join(raiz, "content", "p%02d" % (i % 100), "e%05d.md" % i)
    os.makedirs(os.path.dirname(ruta), exist_ok=True)
    open(ruta, "w").write(texto)
for raiz in (sitio, cambiado):
    os.makedirs(raiz)
    open(os.path.join(raiz, "pelmo.toml"), "w").write('name = "B"\nurl = "https://b.example"\n[[languages]]\ncode = "es"\n')
    for i in range(n):
        escribir(raiz, i, ("+++\ntitle = \"Entrada %d\"\n+++\n" % i) + ("Texto de la entrada %d. " % i) * 40)
# The change: every fifth file up to m of them; the first tenth of those removed, the next
# tenth left and joined by as many new files, the rest edited.
elegidos = list(range(0, n, 5))[:m]
decimo = m // 10
for k, i in enumerate(elegidos):
    ruta = os.path.join(cambiado, "content", "p%02d" % (i % 100), "e%05d.md" % i)
    if k < decimo:
        os.remove(ruta)
    elif k < 2 * decimo:
        escribir(cambiado, n + k, "+++\ntitle = \"Nueva %d\"\n+++\nNueva.\n" % k)
    else:
        open(ruta, "a").write("\nEditada.\n")
PY

# git: a checkout of the base, a commit of the change on a branch, back to the base.
cp -r "$tmp/sitio" "$tmp/git"
(
  cd "$tmp/git"
  git init -q -b base && git add -A && git -c user.name=b -c user.email=b@b commit -qm base
  git checkout -q -b cambio && rm -rf content && cp -r "$tmp/cambiado/content" . && git add -A
  git -c user.name=b -c user.email=b@b commit -qm cambio && git checkout -q base
)
# git's best of three switches (switched back between them, untimed), and its processor time.
git_ns=''
for _ in 1 2 3; do
  t=$(cronometrar /dev/null taskset -c "$CPUS" git -C "$tmp/git" checkout -q cambio)
  [[ -z $git_ns || $t -lt $git_ns ]] && git_ns=$t
  git -C "$tmp/git" checkout -q base
done
git_cpu=$(mejor_cpu sh -c "taskset -c $CPUS git -C $tmp/git checkout -q cambio; git -C $tmp/git checkout -q base" )
git -C "$tmp/git" checkout -q cambio
[ "$(git -C "$tmp/git" status --porcelain | wc -l)" = 0 ] || fallar "git left changes"

# The panel: ana (admin) delegates nothing; eva (editor) approves; the agent is ana's own key
# here, as a person's proposal needs no delegation.
for u in ana:admin eva:editor; do
  printf 'contrasena-de-prueba\n' | "$pelmo" user add --role "${u#*:}" --users "$tmp/users.toml" "${u%:*}" >/dev/null 2>&1
done
printf 'contrasena-de-prueba' >"$tmp/pase"
read -r puerto < <(puertos_libres 1)
lanzar taskset -c "$CPUS" "$pelmo" panel --source "$tmp/sitio" --users "$tmp/users.toml" --tree b \
  --listen "127.0.0.1:$puerto" --history "$tmp/historia" --insecure-cookies >/dev/null 2>"$tmp/panel.err"
esperar_puerto "$puerto"
base="http://127.0.0.1:$puerto"
# entrar USER: signs in with its own cookie jar; prints the session's CSRF token.
entrar() {
  entrar_panel "$base" "$1" contrasena-de-prueba "$tmp/$1.jar"
}
entrar ana >/dev/null || fallar "ana could not sign in: $(cat "$tmp/panel.err")"
csrf=$(entrar eva) || fallar "eva could not sign in: $(cat "$tmp/panel.err")"
commit=$("$dorsk" commit "$tmp/historia" "$tmp/cambiado" -m cambio --rama cambio --pass-file "$tmp/pase" \
  --clave "$tmp/keys/ana.key" | cut -d' ' -f2)
id=$("$dorsk" propuesta "$tmp/historia" --rama principal --titulo cambio --commit "$commit" \
  --clave "$tmp/keys/ana.key" --pass-file "$tmp/pase")

aprobar() { curl -s -b "$tmp/eva.jar" -d "csrf=$csrf" -o /dev/null -w '%{http_code}' "$base/_/proposals/$id/approve"; }
# The panel's processor time (all its threads) from /proc, in seconds.
cpu_panel() { awk '{ printf "%.2f\n", ($14 + $15) / 100 }' "/proc/${BENCH_PIDS[0]}/stat"; }
antes=$(cpu_panel)
aprobar_ns=$(cronometrar "$tmp/estado" aprobar)
aprobar_cpu=$(awk -v a="$antes" -v b="$(cpu_panel)" 'BEGIN { printf "%.2f\n", b - a }')
[ "$(cat "$tmp/estado")" = 303 ] || fallar "the approval answered $(cat "$tmp/estado"): $(cat "$tmp/panel.err")"
diff -r -q "$tmp/sitio" "$tmp/cambiado" >/dev/null || fallar "the approved folder differs from the change"

echo "== $FILES files, $CHANGED changed, CPUs $CPUS"
echo "git checkout:      $(ns_a_ms "$git_ns") ms (best of 3)"
echo "panel approve:     $(ns_a_ms "$aprobar_ns") ms"
echo "ratio git/approve: $(cociente "$(ns_a_ms "$git_ns")" "$(ns_a_ms "$aprobar_ns")")"
echo "processor time:    git $git_cpu s (switch there and back, best of 3), panel $aprobar_cpu s"
