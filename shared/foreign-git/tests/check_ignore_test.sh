#!/usr/bin/env bash
# Generates trees of a few hundred paths with nested .gitignore files and checks that the
# ignored set our rules give equals the one `git check-ignore --no-index` gives.
# Usage: check_ignore_test.sh <foreign_git_ignorados program>. Exit 77 (skipped) without git.
set -euo pipefail

programa=$1
if ! command -v git >/dev/null; then
  echo "SKIPPED: git is not installed"
  exit 77
fi

trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT
# Only the tree's own .gitignore files may count: no user, system or repository excludes.
export HOME=$trabajo GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

directorios=(src lib build out doc logs tmp a b x sub deep foo cache node_modules keep)
archivos=(main.c util.o a.log keep.log notes.txt x.txt y.txt a.txt d.txt "].txt" "-.txt" README.md
          file1.md file.md file10.md .env b.tmp data.json build frotz "#notes" "!x" "foo " Foo.LOG
          important.o abc axbyc q.txt "*" "a b" x.a lib.a)
# Patterns where git and these rules agree: ASCII names only (a "?" takes one character here,
# one byte in git), no POSIX classes, no escapes inside classes, no unclosed "[" (which git
# treats as matching nothing).
patrones=("*.log" "!keep.log" "build/" "/build" "doc/frotz" "foo/**" "**/cache" "a/**/b" "*.o"
          "tmp/" "!tmp/" "[abc].txt" "[!abc].txt" "[^abc].txt" "[a-c].txt" "[]x].txt" "[a-].txt"
          "file?.md" '\#notes' '\!x' "# comment" 'foo\ ' "*.tmp   " "!*.md" "sub/" "!sub/" "/x"
          "deep/**" "**/logs/" "*" "!*/" "lib/*.c" "src/**/*.o" "!important.o" "out" "!out/keep"
          "*.TXT" "x/" "node_modules/" "!/a" "README.*" "?.txt" ".env" "a*b*c" "" "!keep/"
          "*/" "/*.c" "**/b/*" "a/" "!b/**" "**/foo/**" "a/*/b" "*.[oa]" "doc/**/*.txt"
          "!/deep/keep" "/*" "!*.txt" "x*" "*x" "[x-z]*" '\*' "a b" "?.txt/" "!**/keep.log"
          "**/*.md" "sub/**/" "/lib/" "!lib/*.a")

# Sets `eleccion` to a random element of the named array (no subshell: bash forks are slow).
elegir() { local -n lista=$1; eleccion=${lista[RANDOM % ${#lista[@]}]}; }

# Plans the tree in memory first: creating it then takes one mkdir, as forks are slow.
declare -A existe
declare -A gitignores
carpetas=()
ficheros=()

planear_gitignore() {
  local n=$((1 + RANDOM % 5)) i texto=""
  for ((i = 0; i < n; i++)); do
    elegir patrones
    texto+="$eleccion"$'\n'
  done
  gitignores[$1]=$texto
}

planear() {
  local dir=$1 profundidad=$2 i n
  if [ "$dir" = . ] || ((RANDOM % 10 < 4)); then planear_gitignore "$dir"; fi
  n=$((2 + RANDOM % 6))
  for ((i = 0; i < n; i++)); do
    elegir archivos
    [ -n "${existe[$dir/$eleccion]:-}" ] || { existe[$dir/$eleccion]=1; ficheros+=("$dir/$eleccion"); }
  done
  ((profundidad < 4)) || return 0
  n=$((2 + RANDOM % 3))
  for ((i = 0; i < n; i++)); do
    elegir directorios
    if [ -z "${existe[$dir/$eleccion]:-}" ]; then
      existe[$dir/$eleccion]=1
      carpetas+=("$dir/$eleccion")
      planear "$dir/$eleccion" $((profundidad + 1))
    fi
  done
}

generar() {
  existe=() gitignores=() carpetas=() ficheros=()
  planear . 0
  mkdir -p "${carpetas[@]/#/$1/}"
  local f
  for f in "${ficheros[@]}"; do : >"$1/$f"; done
  for f in "${!gitignores[@]}"; do printf '%s' "${gitignores[$f]}" >"$1/$f/.gitignore"; done
}

fallos=0
# More trees for a longer hunt: CHECK_IGNORE_SEEDS="$(seq 100)" check_ignore_test.sh …
for semilla in ${CHECK_IGNORE_SEEDS:-1 2 3 4 5 6 7 8}; do
  raiz=$trabajo/arbol$semilla
  mkdir "$raiz"
  RANDOM=$semilla
  generar "$raiz"
  git -C "$raiz" init -q --template=
  (cd "$raiz" && find . -mindepth 1 -path ./.git -prune -o -print | sed 's|^\./||' | LC_ALL=C sort) >"$trabajo/rutas"
  rc=0
  (cd "$raiz" && tr '\n' '\0' <"$trabajo/rutas" |
    git -c core.excludesFile=/dev/null check-ignore --no-index --stdin -z) >"$trabajo/git.z" || rc=$?
  if [ "$rc" -gt 1 ]; then
    echo "git check-ignore failed ($rc)" >&2
    exit 1
  fi
  tr '\0' '\n' <"$trabajo/git.z" | LC_ALL=C sort >"$trabajo/git"
  "$programa" "$raiz" <"$trabajo/rutas" | LC_ALL=C sort >"$trabajo/nuestro"
  total=$(wc -l <"$trabajo/rutas")
  ignorados=$(wc -l <"$trabajo/git")
  if diff -u "$trabajo/git" "$trabajo/nuestro" >"$trabajo/diff"; then
    echo "tree $semilla: $total paths, $ignorados ignored, same as git"
  else
    echo "tree $semilla: $total paths; ignored sets differ (- git, + ours):"
    cat "$trabajo/diff"
    (cd "$raiz" && find . -name .gitignore -not -path './.git/*' | sort | while read -r g; do echo "== $g"; cat "$g"; done)
    fallos=$((fallos + 1))
  fi
done
[ "$fallos" -eq 0 ]
