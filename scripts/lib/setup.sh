# Shared set-up for scripts/test and scripts/demo: system packages, a CPython 3.12
# virtual environment in .venv with the build and test packages, and a CMake build.
# Sourced, not run. Expects ROOT to be the repository's top folder.

APT_PACKAGES=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
              zlib1g-dev libre2-dev libabsl-dev libsqlite3-dev)
PY_PACKAGES=(scikit-build-core pytest networkx)

# Parallel jobs for builds and CTest: VELMORA_JOBS, else every processor.
build_jobs() { echo "${VELMORA_JOBS:-$(nproc)}"; }

log() { printf '== %s\n' "$*" >&2; }

ensure_system_packages() {
  local missing=()
  for p in "${APT_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing system packages: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
}

find_python312() {
  if command -v python3.12 >/dev/null 2>&1 && python3.12 -c 'import sys' >/dev/null 2>&1; then
    command -v python3.12
    return 0
  fi
  local root
  if command -v pyenv >/dev/null 2>&1; then
    root=$(pyenv root 2>/dev/null)
  fi
  root=${root:-$HOME/.pyenv}
  local candidate
  for candidate in "$root"/versions/3.12*/bin/python3.12; do
    if [ -x "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  return 1
}

ensure_venv() {
  VENV="$ROOT/.venv"
  PY="$VENV/bin/python"
  if [ ! -x "$PY" ] || ! "$PY" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
    local base
    if ! base=$(find_python312); then
      echo "error: CPython 3.12 not found (no working python3.12 on PATH and none under pyenv's versions)" >&2
      exit 1
    fi
    log "creating .venv with $base"
    rm -rf "$VENV"
    "$base" -m venv "$VENV"
  fi
  # Reinstall only when the package list changed.
  local stamp="$VENV/.velmora-packages"
  if [ "$(cat "$stamp" 2>/dev/null)" != "${PY_PACKAGES[*]}" ]; then
    log "installing Python packages: ${PY_PACKAGES[*]}"
    "$PY" -m pip install -q --disable-pip-version-check "${PY_PACKAGES[@]}"
    echo "${PY_PACKAGES[*]}" > "$stamp"
  fi
}

# cmake_build DIR [extra cmake args...]
cmake_build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja -DPython3_EXECUTABLE="$PY" "$@" >/dev/null
  fi
  cmake --build "$dir" -j"$(build_jobs)"
}
