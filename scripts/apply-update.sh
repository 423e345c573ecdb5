#!/bin/sh
# Puts the verified files of a file-mode update in place and starts the
# program again. The running program starts it, detached, after every
# staged file matched the manifest's SHA-256 and size:
#   apply-update.sh --stage-path DIR --install-root DIR --expected-version X.Y.Z
# The installation folder must carry the installer's marker. Copies of the
# program run from that folder are stopped (found by /proc/PID/exe), the
# staged tree is copied over the installation (each file written beside its
# target and renamed over it), and the program is started from its folder.
set -u

stage= root= version=
while [ $# -gt 0 ]; do
  case $1 in
    --stage-path) stage=${2-}; shift 2 ;;
    --install-root) root=${2-}; shift 2 ;;
    --expected-version) version=${2-}; shift 2 ;;
    *) echo "apply-update: opcion desconocida: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$stage" ] || [ -z "$root" ] || [ -z "$version" ]; then
  echo "apply-update: faltan --stage-path, --install-root o --expected-version" >&2
  exit 2
fi
case $version in
  *[!0-9A-Za-z.+-]*) echo "apply-update: version invalida" >&2; exit 2 ;;
esac
[ -d "$stage" ] || { echo "apply-update: no existe la carpeta preparada" >&2; exit 1; }
[ -f "$root/.tikro-brio-install" ] || { echo "apply-update: $root no es una instalacion de TIKRO Brio" >&2; exit 1; }
# A staged version.json, when there is one, must name the expected version.
if [ -f "$stage/version.json" ] && ! grep -q "\"version\"[[:space:]]*:[[:space:]]*\"$version\"" "$stage/version.json"; then
  echo "apply-update: la version preparada no es $version" >&2
  exit 1
fi

log_dir=${XDG_DATA_HOME:-$HOME/.local/share}/TIKRO\ Brio/local/logs
mkdir -p "$log_dir" 2>/dev/null
log() { printf '%s %s\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)" "$*" >> "$log_dir/apply-update.log" 2>/dev/null; }
log "Aplicando actualizacion $version en $root"

exe="$root/TIKRO-Brio"
# Stop the program run from this folder, with its servers.
for p in /proc/[0-9]*; do
  case "$(readlink "$p/exe" 2>/dev/null)" in
    "$exe"|"$exe (deleted)") kill -TERM "${p#/proc/}" 2>/dev/null ;;
  esac
done
tries=0
while [ $tries -lt 50 ]; do
  running=
  for p in /proc/[0-9]*; do
    case "$(readlink "$p/exe" 2>/dev/null)" in "$exe"|"$exe (deleted)") running=1 ;; esac
  done
  [ -z "$running" ] && break
  tries=$((tries + 1))
  sleep 0.1
done
for p in /proc/[0-9]*; do
  case "$(readlink "$p/exe" 2>/dev/null)" in "$exe"|"$exe (deleted)") kill -KILL "${p#/proc/}" 2>/dev/null ;; esac
done

# Each file goes beside its target under a temporary name, then over it.
failed=0
cd "$stage" || exit 1
find . -type f | while IFS= read -r file; do
  rel=${file#./}
  target="$root/$rel"
  mkdir -p "$(dirname "$target")" || exit 1
  cp -p "$file" "$target.update-tmp" && mv -f "$target.update-tmp" "$target" || exit 1
done || failed=1
if [ $failed -ne 0 ]; then
  log "No se pudieron copiar los archivos de la actualizacion $version"
  exit 1
fi
log "Actualizacion $version aplicada"

cd "$root" || exit 1
if [ -x "$exe" ]; then
  nohup "$exe" </dev/null >/dev/null 2>&1 &
fi
exit 0
