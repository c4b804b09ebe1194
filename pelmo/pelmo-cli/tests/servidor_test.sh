#!/usr/bin/env bash
# `pelmo server install` and `server uninstall` for real, as root, each scenario in its own
# throwaway mount namespace: overlays on /etc, /var and /usr/local (lower: read-only views of
# the originals; upper: a tmpfs), and a tmpfs on /run holding /run/systemd/system. Real
# useradd, userdel, groupdel, install, chown and id; a stand-in systemctl first on PATH logs
# its arguments. Nothing of this machine's /etc, /var or /usr/local changes: every write lands
# in the namespace's tmpfs, which disappears with it. Skipped (77) when not root.
# Usage: servidor_test.sh PATH/TO/pelmo PATH/TO/keldo PATH/TO/pelmo_clave_valida
set -u

if [ "${1:-}" != --dentro ]; then
  [ "$(id -u)" = 0 ] || { echo "SKIP: server install needs root"; exit 77; }
  for p in unshare findmnt setpriv useradd userdel groupdel install chown id systemd-analyze; do
    command -v "$p" >/dev/null || { echo "FAIL: $p is missing (scripts/install-deps installs it)"; exit 1; }
  done
  fallos=0
  for escenario in completo purga pelmo_existente matado registro_ajeno entrada_mala; do
    raiz=$(mktemp -d /tmp/pelmo-servidor-XXXXXX)
    unshare --mount --propagation private \
      env NS_FUERA="$(readlink /proc/self/ns/mnt)" bash "$0" --dentro "$escenario" "$raiz" "$@"
    estado=$?
    # Only the empty mount point is left out here: the tmpfs went with the namespace.
    rmdir "$raiz" 2>/dev/null || rm -rf --one-file-system "$raiz"
    if [ $estado -ne 0 ]; then echo "FAIL: $escenario"; fallos=$((fallos + 1)); else echo "ok: $escenario"; fi
  done
  exit $((fallos > 0))
fi

escenario=$2 raiz=$3 pelmo=$4 keldo=$5 clave_valida=$6
fallar() { echo "FAIL [$escenario]: $*"; for f in out err; do [ -f "$raiz/$f" ] && { echo "--- $f"; cat "$raiz/$f"; }; done; exit 1; }

# Isolation first, checked before anything runs: a new mount namespace, then each overlay.
[ "$(readlink /proc/self/ns/mnt)" != "$NS_FUERA" ] || fallar "not in a new mount namespace"
mount -t tmpfs -o mode=0755 tmpfs "$raiz" || fallar "tmpfs on $raiz"
for d in /etc /var /usr/local; do
  capa=$raiz/capas/${d//\//_}
  mkdir -p "$capa/arriba" "$capa/trabajo" "$capa/abajo"
  # The original folder stays in sight, read only, to tell what the namespace changed.
  mount --bind "$d" "$capa/abajo" && mount -o remount,bind,ro "$capa/abajo" || fallar "read-only view of $d"
  [[ ,$(findmnt -n -o OPTIONS --mountpoint "$capa/abajo" | tail -1), == *,ro,* ]] || fallar "$capa/abajo is writable"
  mount -t overlay overlay -o "lowerdir=$capa/abajo,upperdir=$capa/arriba,workdir=$capa/trabajo" "$d" ||
    fallar "overlay on $d"
done
mount -t tmpfs tmpfs /run || fallar "tmpfs on /run"
for d in /etc /var /usr/local; do
  [ "$(findmnt -n -o FSTYPE --mountpoint "$d" | tail -1)" = overlay ] || fallar "$d is not the overlay"
done
[ "$(findmnt -n -o FSTYPE --mountpoint /run | tail -1)" = tmpfs ] || fallar "/run is not a tmpfs"
[ "$(findmnt -n -o FSTYPE --mountpoint "$raiz" | tail -1)" = tmpfs ] || fallar "$raiz is not a tmpfs"
mkdir -p /run/systemd/system
# A lock that a process of this machine holds on its own user files does not bind the copies here.
for f in passwd group shadow gshadow subuid subgid; do rm -f "/etc/$f.lock"; done

export LANGUAGE=en_US
mkdir -p "$raiz/bin" "$raiz/dist"
cat >"$raiz/bin/systemctl" <<'EOF'
#!/bin/sh
echo "$*" >>"$PRUEBA_RAIZ/systemctl.log"
if [ -n "${FALLA_EN:-}" ] && [ "$*" = "$FALLA_EN" ]; then echo " Unit keldo.service is masked. " >&2; exit 1; fi
# Paused on request, so that the test can kill the installer at this step.
if [ -n "${PAUSA_EN:-}" ] && [ "$*" = "$PAUSA_EN" ]; then
  touch "$PRUEBA_RAIZ/en_pausa"
  i=0
  while [ ! -e "$PRUEBA_RAIZ/seguir" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i + 1)); done
fi
exit 0
EOF
chmod 755 "$raiz/bin/systemctl"
export PRUEBA_RAIZ=$raiz PATH=$raiz/bin:/usr/sbin:/usr/bin:/sbin:/bin
cp "$pelmo" "$keldo" "$raiz/dist/"
dist=$raiz/dist

con_funciones() {
  mkdir -p "$dist/functions"
  printf '\0asm\1\0\0\0' >"$dist/functions/newsletter.wasm"
  printf '\0asm\1\0\0\0' >"$dist/functions/accounts.wasm"
}
instalar() { "$dist/pelmo" server install "$@" >"$raiz/out" 2>"$raiz/err"; }
desinstalar() { "$dist/pelmo" server uninstall "$@" >"$raiz/out" 2>"$raiz/err"; }
igual() { [ "$2" = "$3" ] || fallar "$1: expected
$2
--- got
$3"; }
# What the namespace changed in /etc, /var and /usr/local, as the overlays' upper folders hold
# it (a folder merely copied up is no change), and the user databases' bytes; shadow's "-"
# backups and its lock file come and go. Changes others make to this machine meanwhile never
# show here.
instantanea() {
  for n in _etc _var _usr_local; do
    (cd "$raiz/capas/$n/arriba" && find . -mindepth 1 \( -name '*-' -o -name .pwd.lock -o -path ./passwd \
        -o -path ./group -o -path ./shadow -o -path ./gshadow -o -path ./subuid -o -path ./subgid \) -prune -o -printf '%y %m %u:%g %P\n') |
      while read -r tipo modo dueno p; do
        [ "$tipo" = d ] && [ -d "$raiz/capas/$n/abajo/$p" ] && continue
        echo "$n/$p $tipo $modo $dueno"
      done
  done | sort
  cat /etc/passwd /etc/group /etc/shadow /etc/gshadow /etc/subuid /etc/subgid 2>/dev/null | md5sum
}
registro() { cat /etc/pelmo/installed.tsv 2>/dev/null; }

caso_completo() {
  con_funciones
  printf 'RESEND_API_KEY = re_prueba\nMAIL_FROM=Sitio <hola@example.com>\n' >"$raiz/mail.secrets"
  instalar --domain example.com --email ops@example.com --mail-secrets "$raiz/mail.secrets" || fallar "install failed"
  igual "stderr" "" "$(cat "$raiz/err")"
  clave=$(sed -n 's/^Password: //p' "$raiz/out")
  [[ $clave =~ ^[a-km-np-zA-HJ-NP-Z2-9]{20}$ ]] || fallar "password '$clave'"
  igual "progress" "✓ system users: keldo and pelmo
✓ programs in /usr/local/bin: keldo, pelmo
✓ keldo functions in /var/lib/keldo/functions: accounts, newsletter
✓ site in /var/lib/pelmo/site, signed and published (N files)
✓ services running: keldo.service and pelmo-panel.service

The site:  https://example.com/
The panel: https://panel.example.com/_/  (user admin)
Password: P
The password is shown only this once: save it now. To change it: pelmo user add.
The certificate is a test one (Let's Encrypt staging): browsers will flag it. Once everything works, change the acme_directory in /etc/keldo/keldo.conf or reinstall with --production.
The certificate arrives once example.com points to this machine and ports 80 and 443 are open.
The certificate arrives once panel.example.com points to this machine and ports 80 and 443 are open." \
    "$(sed -e 's/published ([1-9][0-9]* files)/published (N files)/' -e "s/^Password: .*/Password: P/" "$raiz/out")"
  igual "record" "user	keldo
user	pelmo
file	/usr/local/bin/keldo
file	/usr/local/bin/pelmo
dir	/var/lib/keldo
dir	/var/log/keldo
dir	/var/lib/pelmo
dir	/etc/keldo
file	/var/lib/keldo/functions/accounts.secrets
file	/var/lib/keldo/functions/newsletter.secrets
file	/var/lib/pelmo/site.key
file	/var/lib/pelmo/mail.secrets
file	/etc/keldo/keldo.conf
file	/etc/systemd/system/keldo.service
file	/etc/systemd/system/pelmo-panel.service
unit	keldo.service
unit	pelmo-panel.service" "$(registro)"
  igual "owners and modes" "root:root 755 /usr/local/bin/keldo
root:root 755 /usr/local/bin/pelmo
keldo:keldo 750 /var/lib/keldo
keldo:keldo 750 /var/log/keldo
pelmo:pelmo 700 /var/lib/pelmo
root:root 755 /etc/keldo
keldo:keldo 644 /var/lib/keldo/functions/accounts.wasm
keldo:keldo 600 /var/lib/keldo/functions/accounts.secrets
keldo:keldo 600 /var/lib/keldo/functions/newsletter.secrets
pelmo:pelmo 600 /var/lib/pelmo/site.key
pelmo:pelmo 600 /var/lib/pelmo/users.toml
pelmo:pelmo 600 /var/lib/pelmo/mail.secrets
pelmo:pelmo 644 /var/lib/pelmo/site/pelmo.toml
keldo:keldo 750 /var/lib/keldo/store
root:root 644 /etc/keldo/keldo.conf
root:root 644 /etc/systemd/system/keldo.service
root:root 644 /etc/systemd/system/pelmo-panel.service
root:root 644 /etc/pelmo/installed.tsv" "$(stat -c '%U:%G %a %n' /usr/local/bin/keldo /usr/local/bin/pelmo \
      /var/lib/keldo /var/log/keldo /var/lib/pelmo /etc/keldo /var/lib/keldo/functions/accounts.wasm \
      /var/lib/keldo/functions/accounts.secrets /var/lib/keldo/functions/newsletter.secrets /var/lib/pelmo/site.key \
      /var/lib/pelmo/users.toml /var/lib/pelmo/mail.secrets /var/lib/pelmo/site/pelmo.toml /var/lib/keldo/store \
      /etc/keldo/keldo.conf /etc/systemd/system/keldo.service /etc/systemd/system/pelmo-panel.service \
      /etc/pelmo/installed.tsv)"
  for s in /var/lib/keldo/functions/newsletter.secrets /var/lib/pelmo/mail.secrets; do
    cmp -s "$s" "$raiz/mail.secrets" || fallar "$s is not the mail secrets"
  done
  igual "site file" 'url = "https://example.com"
newsletter = true' "$(grep -A1 '^url = ' /var/lib/pelmo/site/pelmo.toml)"
  igual "systemctl" "daemon-reload
enable --now keldo.service
enable --now pelmo-panel.service" "$(cat "$raiz/systemctl.log")"
  printf '%s\n' "$clave" | "$clave_valida" /var/lib/pelmo/users.toml admin || fallar "the admin's hash does not verify"
  printf '%s\n' "${clave}x" | "$clave_valida" /var/lib/pelmo/users.toml admin && fallar "a wrong password verifies"

  "$keldo" check --config /etc/keldo/keldo.conf >"$raiz/out" 2>"$raiz/err" || fallar "keldo check refuses keldo.conf"
  verificado=$(systemd-analyze verify /etc/systemd/system/keldo.service /etc/systemd/system/pelmo-panel.service 2>&1)
  igual "systemd-analyze verify" "" "$verificado"
  # The tree is signed by the key keldo.conf allows: a store that trusts only that key takes it.
  sed "s|store: Some(\"/var/lib/keldo/store\")|store: Some(\"$raiz/replica\")|" /etc/keldo/keldo.conf >"$raiz/replica.conf"
  "$keldo" replicate --config "$raiz/replica.conf" --from /var/lib/keldo/store --tree site >"$raiz/out" 2>"$raiz/err" ||
    fallar "the tree is not signed by the allowed key"
  otra=$("$keldo" keygen --out "$raiz/otra.key" | sed -n 's/^clave pública: //p')
  propia=$(sed -n 's/.*"site": \["\([0-9a-f]*\)"\].*/\1/p' /etc/keldo/keldo.conf)
  [ ${#propia} = 64 ] || fallar "no key in keldo.conf"
  sed -e "s|$propia|$otra|g" "$raiz/replica.conf" | sed "s|$raiz/replica|$raiz/replica2|" >"$raiz/otra.conf"
  "$keldo" replicate --config "$raiz/otra.conf" --from /var/lib/keldo/store --tree site >/dev/null 2>&1 &&
    fallar "a store trusting another key took the tree"

  instalar --domain example.com && fallar "a second install ran"
  igual "second install" "pelmo: pelmo is already installed here (/etc/pelmo/installed.tsv); to start over: pelmo server uninstall" \
    "$(cat "$raiz/err")"

  rm -f "$raiz/systemctl.log"
  desinstalar || fallar "uninstall failed"
  igual "uninstall" "✓ uninstalled (17 things undone)
your data stays in /var/lib/pelmo, /var/log/keldo, /var/lib/keldo; to delete it too: pelmo server uninstall --purge" \
    "$(cat "$raiz/out")"
  igual "uninstall stderr" "" "$(cat "$raiz/err")"
  igual "systemctl on uninstall" "disable --now pelmo-panel.service
disable --now keldo.service
daemon-reload" "$(cat "$raiz/systemctl.log")"
  id keldo >/dev/null && id pelmo >/dev/null || fallar "uninstall without purge removed a user"
  for p in /var/lib/keldo/functions/accounts.wasm /var/lib/pelmo/users.toml /var/lib/pelmo/site /var/log/keldo; do
    [ -e "$p" ] || fallar "$p went without purge"
  done
  for p in /etc/pelmo /etc/keldo /usr/local/bin/pelmo /usr/local/bin/keldo /etc/systemd/system/keldo.service \
           /var/lib/pelmo/site.key /var/lib/pelmo/mail.secrets /var/lib/keldo/functions/accounts.secrets; do
    [ -e "$p" ] && fallar "$p stayed"
  done
  desinstalar || fallar "second uninstall failed"
  igual "second uninstall" "nothing to uninstall (/etc/pelmo/installed.tsv does not exist)" "$(cat "$raiz/out")"
}

caso_purga() {
  antes=$(instantanea)
  instalar --domain example.com --production || fallar "install failed"
  grep -q 'keldo functions\|certificate is a test one' "$raiz/out" && fallar "functions or staging lines without either"
  [ "$(registro | wc -l)" = 14 ] || fallar "record of 14 entries: $(registro)"
  # The service users own their folders: links planted there must not lead a purge outside.
  mkdir -p "$raiz/fuera" && echo valioso >"$raiz/fuera/dato"
  ln -s "$raiz/fuera" /var/lib/pelmo/site/enlace
  ln -s "$raiz/fuera/dato" /var/lib/keldo/store/enlace
  chown -h pelmo:pelmo /var/lib/pelmo/site/enlace
  desinstalar --purge || fallar "purge failed"
  igual "purge" "✓ uninstalled (14 things undone)" "$(cat "$raiz/out")"
  igual "purge stderr" "" "$(cat "$raiz/err")"
  igual "outside the data folders" "valioso" "$(cat "$raiz/fuera/dato")"
  id keldo >/dev/null 2>&1 && fallar "user keldo stayed"
  getent group pelmo >/dev/null && fallar "group pelmo stayed"
  for p in /var/lib/keldo /var/log/keldo /var/lib/pelmo /etc/pelmo; do [ -e "$p" ] && fallar "$p stayed"; done
  igual "the machine after the purge" "$antes" "$(instantanea)"
  desinstalar || fallar "second uninstall failed"
  igual "second uninstall" "nothing to uninstall (/etc/pelmo/installed.tsv does not exist)" "$(cat "$raiz/out")"
}

caso_pelmo_existente() {
  useradd --system --no-create-home pelmo || fallar "useradd pelmo"
  antes=$(instantanea)
  instalar --domain example.com && fallar "install ran over an existing user"
  igual "error" "pelmo: the user pelmo already exists on this machine
The installation was left half done. What got done is listed: pelmo server uninstall --purge undoes it." \
    "$(cat "$raiz/err")"
  igual "record" "user	keldo" "$(registro)"
  desinstalar --purge || fallar "purge failed"
  igual "purge" "✓ uninstalled (1 things undone)" "$(cat "$raiz/out")"
  id pelmo >/dev/null || fallar "the user pelmo the installer did not make is gone"
  id keldo >/dev/null 2>&1 && fallar "user keldo stayed"
  igual "the machine after the purge" "$antes" "$(instantanea)"
}

caso_matado() {
  con_funciones
  antes=$(instantanea)
  PAUSA_EN=daemon-reload "$dist/pelmo" server install --domain example.com >"$raiz/out" 2>"$raiz/err" &
  pid=$!
  for _ in $(seq 600); do [ -e "$raiz/en_pausa" ] && break; sleep 0.05; done
  [ -e "$raiz/en_pausa" ] || { kill -9 $pid; fallar "the installer never reached systemctl"; }
  # The record exists while the first installer runs, so a second one stops before any change.
  "$dist/pelmo" server install --domain example.com >"$raiz/out2" 2>"$raiz/err2" && { kill -9 $pid; fallar "two installers ran"; }
  igual "second installer" "pelmo: pelmo is already installed here (/etc/pelmo/installed.tsv); to start over: pelmo server uninstall" \
    "$(cat "$raiz/err2")"
  kill -9 $pid
  wait $pid 2>/dev/null
  touch "$raiz/seguir"
  igual "record of the killed installer" "file	/etc/systemd/system/pelmo-panel.service" "$(registro | tail -1)"
  desinstalar --purge || fallar "purge failed"
  igual "the machine after the purge" "$antes" "$(instantanea)"
}

caso_registro_ajeno() {
  antes=$(instantanea)
  mkdir -p /etc/pelmo /etc/keldo/keldo.conf/sub
  printf 'user\troot\nfile\t/etc/passwd\ndir\t/\ndir\t/var/lib\nfile\t/usr/local/bin/../../../etc/group\nno tab\n%s\n%s\n' \
    'file	/etc/keldo/keldo.conf' 'unit	keldo.service' >/etc/pelmo/installed.tsv
  # Undos that fail while their target remains are named; the removal still succeeds.
  FALLA_EN="disable --now keldo.service" "$dist/pelmo" server uninstall --purge >"$raiz/out" 2>"$raiz/err" ||
    fallar "purge failed"
  igual "count" "✓ uninstalled (7 things undone)" "$(cat "$raiz/out")"
  igual "warnings" '  ⚠ "systemctl" "disable" "--now" "keldo.service" failed: Unit keldo.service is masked.
  ⚠ /etc/keldo/keldo.conf: Is a directory
  ⚠ file /usr/local/bin/../../../etc/group: not something the installer makes, left alone
  ⚠ dir /var/lib: not something the installer makes, left alone
  ⚠ dir /: not something the installer makes, left alone
  ⚠ file /etc/passwd: not something the installer makes, left alone
  ⚠ user root: not something the installer makes, left alone' "$(cat "$raiz/err")"
  id root >/dev/null || fallar "root is gone"
  [ -d /etc/keldo/keldo.conf/sub ] || fallar "the folder in place of keldo.conf is gone"
  rm -r /etc/keldo
  igual "the machine" "$antes" "$(instantanea)"
}

caso_entrada_mala() {
  chmod 755 "$raiz" "$dist"
  antes=$(instantanea)
  instalar --domain 'a"b' && fallar "a quote in --domain was accepted"
  igual "bad domain" 'pelmo: a"b is not a host name: use letters, digits, "-" and "." only (for example example.com)' \
    "$(cat "$raiz/err")"
  printf 'RESEND_API_KEY=\n' >"$raiz/mail.secrets"
  instalar --domain example.com --mail-secrets "$raiz/mail.secrets" && fallar "incomplete mail secrets accepted"
  igual "mail secrets" "pelmo: $raiz/mail.secrets is missing RESEND_API_KEY=…" "$(cat "$raiz/err")"
  rmdir /run/systemd/system
  instalar --domain example.com && fallar "installed without systemd"
  igual "no systemd" "pelmo: this machine does not boot with systemd, and the installer sets the services up as systemd units" \
    "$(cat "$raiz/err")"
  mkdir /run/systemd/system
  for verbo in "install --domain example.com" "uninstall --purge"; do
    # shellcheck disable=SC2086
    setpriv --reuid=65534 --regid=65534 --clear-groups "$dist/pelmo" server $verbo >"$raiz/out" 2>"$raiz/err" &&
      fallar "$verbo ran as nobody"
    igual "$verbo as nobody" "pelmo: this installs system services and users: run it as root (with sudo)" "$(cat "$raiz/err")"
  done
  igual "the machine" "$antes" "$(instantanea)"
}

"caso_$escenario"
